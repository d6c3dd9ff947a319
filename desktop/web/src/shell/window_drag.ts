// Moving the window from the page's drag regions. The window has no title bar of
// its own, so the top strip of each pane carries the drag attribute; a primary
// single-click there asks the web-view framework to start moving the window.
import { invoke } from "../bridge/bridge";

export const START_DRAGGING = "plugin:window|start_dragging";
export const DRAG_ATTRIBUTE = "data-drag-region";

const INTERACTIVE_TAGS = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY"]);
const INTERACTIVE_ROLES = new Set(["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"]);

interface ElementLike {
  tagName?: string;
  tabIndex?: number;
  isContentEditable?: boolean;
  getAttribute?(name: string): string | null;
  hasAttribute?(name: string): boolean;
}

function isElement(node: unknown): node is Required<Pick<ElementLike, "tagName" | "getAttribute" | "hasAttribute">> & ElementLike {
  const el = node as ElementLike | null;
  return !!el && typeof el.tagName === "string" && typeof el.getAttribute === "function" && typeof el.hasAttribute === "function";
}

function isInteractive(el: ElementLike & { tagName: string; getAttribute(name: string): string | null }): boolean {
  if (INTERACTIVE_TAGS.has(el.tagName.toUpperCase())) return true;
  if (el.isContentEditable) return true;
  if (typeof el.tabIndex === "number" && el.tabIndex !== -1) return true;
  const role = el.getAttribute("role");
  return role !== null && INTERACTIVE_ROLES.has(role);
}

// Walks the event's path from the target outwards: an interactive element without
// the attribute ends the walk without a drag; the first element with it decides
// ("false": no drag, "deep": drag, empty or "true": only when it is the target).
export function startsDrag(path: readonly unknown[], target: unknown): boolean {
  for (const node of path) {
    if (!isElement(node)) continue;
    if (node.hasAttribute(DRAG_ATTRIBUTE)) {
      const value = node.getAttribute(DRAG_ATTRIBUTE);
      if (value === "false") return false;
      if (value === "deep") return true;
      return node === target;
    }
    if (isInteractive(node)) return false;
  }
  return false;
}

export function installWindowDrag(doc: Document): () => void {
  const down = (e: MouseEvent) => {
    if (e.button !== 0 || e.detail !== 1) return;
    if (!startsDrag(e.composedPath(), e.target)) return;
    e.preventDefault();
    e.stopPropagation();
    void invoke(START_DRAGGING).catch(() => undefined);
  };
  doc.addEventListener("mousedown", down);
  return () => doc.removeEventListener("mousedown", down);
}
