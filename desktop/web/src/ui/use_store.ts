// The current value of a store that announces its changes to subscribers.
import { useEffect, useState } from "preact/hooks";

// Read at the first render and read again as the subscription begins: effects run
// only after the browser has drawn a frame, and answers of the native side that
// came before that (on a busy computer, or when they are quick) changed the store
// with no one listening yet.
export function useStore<T>(subscribe: (changed: () => void) => () => void, read: () => T, deps: unknown[]): T {
  const [value, setValue] = useState(read);
  useEffect(() => {
    const unsubscribe = subscribe(() => setValue(read));
    setValue(read);
    return unsubscribe;
  }, deps);
  return value;
}
