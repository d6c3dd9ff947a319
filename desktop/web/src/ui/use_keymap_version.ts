// A hook that draws its component again when the shortcut keys change.
import { useEffect, useState } from "preact/hooks";
import { KEYMAP_EVENT } from "../shell/keymap";

export function useKeymapVersion(): number {
  const [n, setN] = useState(0);
  useEffect(() => {
    const on = () => setN((x) => x + 1);
    window.addEventListener(KEYMAP_EVENT, on);
    return () => window.removeEventListener(KEYMAP_EVENT, on);
  }, []);
  return n;
}
