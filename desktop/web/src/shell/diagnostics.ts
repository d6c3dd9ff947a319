// Mouse traces written to the application log: every mouse down and click on the
// page, seen before any handler, as "click:down " / "click:up " and the target.
import * as native from "../generated/commands";

interface TargetLike {
  tagName?: string;
  getAttribute?(name: string): string | null;
}

// "<tag>.<first 48 characters of the class> @x,y", or "?" when the target is no element.
export function describeTarget(target: unknown, x: number, y: number): string {
  const el = target as TargetLike | null;
  if (!el || typeof el.tagName !== "string" || typeof el.getAttribute !== "function") return "?";
  const cls = (el.getAttribute("class") ?? "").slice(0, 48);
  return `${el.tagName.toLowerCase()}.${cls} @${Math.round(x)},${Math.round(y)}`;
}

export function log(message: string): void {
  void native.frontendLog({ message }).catch(() => undefined);
}

export function traceMouse(doc: Document): () => void {
  const down = (e: MouseEvent) => log("click:down " + describeTarget(e.target, e.clientX, e.clientY));
  const up = (e: MouseEvent) => log("click:up " + describeTarget(e.target, e.clientX, e.clientY));
  doc.addEventListener("mousedown", down, true);
  doc.addEventListener("click", up, true);
  return () => {
    doc.removeEventListener("mousedown", down, true);
    doc.removeEventListener("click", up, true);
  };
}
