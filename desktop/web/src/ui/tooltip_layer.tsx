// The page's one tooltip layer: follows pointer movement over elements with data-tip
// (and an optional data-tip-key shown in a key cap); hidden on leave, pointer down,
// a key press, scrolling anywhere and the window losing focus.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { shortcutHint } from "../shell/shortcut_hint";
import { tipDelay, tipPosition } from "../shell/tooltip";

interface Tip {
  el: HTMLElement;
  text: string;
  keyLabel: string | null;
}

export function TooltipLayer() {
  const [tip, setTip] = useState<Tip | null>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let current: HTMLElement | null = null;
    let visible = false;
    let hiddenAt: number | undefined;
    const hide = () => {
      clearTimeout(timer);
      if (visible) hiddenAt = Date.now();
      visible = false;
      current = null;
      setTip(null);
    };
    const over = (e: PointerEvent) => {
      const el = (e.target as Element | null)?.closest?.("[data-tip]") as HTMLElement | null;
      if (el === current) return;
      hide();
      if (!el) return;
      current = el;
      timer = setTimeout(() => {
        visible = true;
        setTip({ el, text: el.getAttribute("data-tip") ?? "", keyLabel: el.getAttribute("data-tip-key") });
      }, tipDelay(Date.now(), hiddenAt));
    };
    document.addEventListener("pointerover", over, true);
    document.addEventListener("pointerdown", hide, true);
    document.addEventListener("keydown", hide, true);
    document.addEventListener("scroll", hide, true);
    window.addEventListener("blur", hide);
    const leave = (e: PointerEvent) => {
      if (current && !current.contains(e.relatedTarget as Node | null)) hide();
    };
    document.addEventListener("pointerout", leave, true);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("pointerover", over, true);
      document.removeEventListener("pointerdown", hide, true);
      document.removeEventListener("keydown", hide, true);
      document.removeEventListener("scroll", hide, true);
      document.removeEventListener("pointerout", leave, true);
      window.removeEventListener("blur", hide);
    };
  }, []);

  useLayoutEffect(() => {
    if (!tip || !box.current) {
      setPos(null);
      return;
    }
    const r = tip.el.getBoundingClientRect();
    const b = box.current.getBoundingClientRect();
    setPos(tipPosition(r, b.width, b.height, window.innerWidth));
  }, [tip]);

  if (!tip) return null;
  return (
    <div
      ref={box}
      class="tooltip"
      role="tooltip"
      style={pos ? { left: `${pos.left}px`, top: `${pos.top}px` } : { visibility: "hidden", left: "0", top: "0" }}
    >
      {tip.text}
      {tip.keyLabel && <kbd>{shortcutHint(tip.keyLabel)}</kbd>}
    </div>
  );
}
