// The mail-body frame: a message's HTML in a sandboxed document of its own, grown to
// its content's height, its links opened by the system, its keys passed to the page.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, listen } from "../bridge/bridge";
import { openUrl } from "../bridge/framework";
import { SCALE_FACTORS } from "../shell/settings";
import { FRAME_SANDBOX, frameDocument, isStyled, openableLink } from "./body";
import { EVENTS } from "../generated/names";

export const FALLBACK_FONT_PX = 14;
let baseFontPx: number | undefined;

// The interface's small text size at the standard scale, measured once from the
// style sheet (--fs-sm); 14 when the style sheet does not say.
function smallFontPx(): number {
  if (baseFontPx !== undefined) return baseFontPx;
  const root = document.documentElement;
  baseFontPx = FALLBACK_FONT_PX;
  if (getComputedStyle(root).getPropertyValue("--fs-sm").trim()) {
    const probe = document.createElement("span");
    probe.style.cssText = "position:absolute;visibility:hidden;font-size:calc(var(--fs-sm) / var(--ui-scale, 1))";
    (document.body ?? root).appendChild(probe);
    const measured = parseFloat(getComputedStyle(probe).fontSize);
    probe.remove();
    if (measured > 0) baseFontPx = measured;
  }
  return baseFontPx;
}

// The size of message bodies: the small text size at the interface's scale.
export function mailFontPx(uiScale: string): number {
  return Math.round(smallFontPx() * (SCALE_FACTORS[uiScale as keyof typeof SCALE_FACTORS] ?? 1) * 100) / 100;
}

type KeyInit = Pick<KeyboardEventInit, "key" | "code" | "metaKey" | "ctrlKey" | "altKey" | "shiftKey" | "repeat">;

// A key typed in a body frame, given to the page as if typed there.
function passOn(e: KeyInit): void {
  window.dispatchEvent(
    new KeyboardEvent("keydown", { key: e.key, code: e.code, metaKey: e.metaKey, ctrlKey: e.ctrlKey, altKey: e.altKey, shiftKey: e.shiftKey, repeat: e.repeat, bubbles: true, cancelable: true }),
  );
}

// In the window (WebKit) no listener on the script-less frame's document is
// called: a key typed there that the frame leaves unhandled comes back from the
// window instead, and goes on to the page while a body frame has the focus, or
// when the one that had it left the page (its thread drawn anew) and no key has
// reached the page since: the keys typed into it before then come back after.
let focusLeftWithFrame = false;
let handingBack = false;
// Set once a listener on a frame's document has run (Chromium): the frame then
// passes its keys on itself, and a key coming back must not act twice.
let frameListenersRun = false;

function handBackKeys(): void {
  if (handingBack) return;
  handingBack = true;
  window.addEventListener(
    "keydown",
    (e) => {
      if (e.isTrusted) focusLeftWithFrame = false;
    },
    true,
  );
  listen(EVENTS.unhandledKey, (p) => {
    if (frameListenersRun || !p || typeof (p as { key?: unknown }).key !== "string") return;
    const focus = document.activeElement;
    const inFrame = focus instanceof HTMLIFrameElement && focus.classList.contains("body-frame");
    if (inFrame || (focusLeftWithFrame && focus === document.body)) passOn(p as KeyInit);
  });
}

// The body frame: the message HTML in a sandboxed document whose own policy comes
// first (no script, no form, remote images only once allowed). The page measures it,
// opens its links through the system opener, and passes its keys on to the page.
export function BodyFrame(props: { html: string; remote: boolean; dark: boolean; fontPx: number; styled?: boolean; onError?: (text: string) => void }) {
  const { html, remote, dark, fontPx, onError } = props;
  const ref = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(60);
  const styled = props.styled ?? isStyled(html);
  useEffect(() => {
    const frame = ref.current;
    if (!frame) return;
    let last = -1;
    let same = 0;
    let poll: ReturnType<typeof setInterval> | undefined;
    let observer: ResizeObserver | undefined;
    const read = () => {
      try {
        const doc = frame.contentDocument;
        if (!doc?.documentElement) return last;
        const h = Math.max(60, doc.documentElement.scrollHeight);
        setHeight(h);
        return h;
      } catch {
        return last; // unreadable: the last height stays
      }
    };
    const started = Date.now();
    poll = setInterval(() => {
      const h = read();
      same = h === last ? same + 1 : 1;
      last = h;
      if (same >= 4 || Date.now() - started >= 3000) clearInterval(poll);
    }, 80);
    const onLoad = () => {
      const doc = frame.contentDocument;
      if (!doc) return;
      read();
      doc.addEventListener("load", () => read(), true);
      if (typeof ResizeObserver === "function" && doc.body) {
        observer = new ResizeObserver(() => read());
        observer.observe(doc.body);
      }
      doc.addEventListener(
        "click",
        (e) => {
          const a = (e.target as Element | null)?.closest?.("a");
          if (!a) return;
          e.preventDefault();
          e.stopPropagation();
          const href = a.getAttribute("href") ?? "";
          if (openableLink(href)) openUrl(href).catch((err) => onError?.(errorText(err)));
        },
        true,
      );
      doc.addEventListener("keydown", (e) => {
        frameListenersRun = true;
        passOn(e);
      });
      doc.addEventListener("mouseup", () => {
        if (!doc.getSelection()?.toString()) setTimeout(() => frame.blur(), 0);
      });
    };
    frame.addEventListener("load", onLoad);
    handBackKeys();
    return () => {
      if (document.activeElement === frame) focusLeftWithFrame = true;
      clearInterval(poll);
      observer?.disconnect();
      frame.removeEventListener("load", onLoad);
    };
  }, [html, remote, dark, fontPx]);
  const body = (
    <iframe
      ref={ref}
      class="body-frame"
      sandbox={FRAME_SANDBOX}
      referrerpolicy="no-referrer"
      srcDoc={frameDocument(html, { dark, remote, styled, fontPx })}
      style={{ height: `${height}px` }}
      title="mail-body"
    />
  );
  return dark && styled ? <div class="body-card-light">{body}</div> : body;
}
