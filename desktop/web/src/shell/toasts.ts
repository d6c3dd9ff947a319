// The page's toast host: at most three toasts, newest last; a toast replaces the
// ones of the same shape (same text once digits and white space are ignored).

export type ToastKind = "info" | "success" | "error";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  message: string;
  kind: ToastKind;
  action?: ToastAction;
  sticky: boolean;
}

export const DEFAULT_DURATION = 4200;

export function toastShape(message: string): string {
  return message.replace(/\d+/g, "#").replace(/\s+/g, "");
}

type Timer = ReturnType<typeof setTimeout>;

export class ToastStore {
  private list: Toast[] = [];
  private nextId = 1;
  private timers = new Map<number, Timer>();
  private subscribers = new Set<(toasts: readonly Toast[]) => void>();

  get toasts(): readonly Toast[] {
    return this.list;
  }

  subscribe(fn: (toasts: readonly Toast[]) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  push(message: string, kind: ToastKind = "info", action?: ToastAction, duration = DEFAULT_DURATION): number {
    const id = this.nextId++;
    const shape = toastShape(message);
    for (const t of this.list) if (toastShape(t.message) === shape) this.clearTimer(t.id);
    const kept = this.list.filter((t) => toastShape(t.message) !== shape);
    for (const t of kept.slice(0, -2)) this.clearTimer(t.id);
    const sticky = duration <= 0;
    this.list = [...kept.slice(-2), { id, message, kind, action, sticky }];
    if (!sticky) this.timers.set(id, setTimeout(() => this.dismiss(id), duration));
    this.changed();
    return id;
  }

  dismiss(id: number): void {
    this.clearTimer(id);
    const next = this.list.filter((t) => t.id !== id);
    if (next.length === this.list.length) return;
    this.list = next;
    this.changed();
  }

  // Pressing an action runs it and removes the toast.
  runAction(id: number): void {
    const t = this.list.find((x) => x.id === id);
    this.dismiss(id);
    t?.action?.run();
  }

  private clearTimer(id: number): void {
    const timer = this.timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(id);
  }

  private changed(): void {
    for (const fn of this.subscribers) fn(this.list);
  }
}
