// Popup exclusivity: every popup that opens takes the next number of a page-wide
// counter and announces it with "orvanta:popup-open"; a popup that hears another
// number closes itself, so opening any popup closes every other open one.
export const POPUP_EVENT = "orvanta:popup-open";

let counter = 0;

export function openPopup(close: () => void, target: EventTarget = window): () => void {
  const id = ++counter;
  const onOpen = (e: Event) => {
    if ((e as CustomEvent<number>).detail !== id) close();
  };
  target.dispatchEvent(new CustomEvent(POPUP_EVENT, { detail: id }));
  target.addEventListener(POPUP_EVENT, onOpen);
  return () => target.removeEventListener(POPUP_EVENT, onOpen);
}
