// Services of the web-view framework besides commands: the native open-file dialog
// and the system opener. They go through the same transport under reserved names,
// so the desktop shell and the browser test bench answer them like commands.
import { invoke } from "./bridge";

export const DIALOG_OPEN = "plugin:dialog|open";
export const OPENER_OPEN_URL = "plugin:opener|open_url";

// Paths the user chose (several files, no folders); empty when the dialog was cancelled.
export async function pickFiles(): Promise<string[]> {
  const picked = await invoke<unknown>(DIALOG_OPEN, { multiple: true, directory: false });
  if (Array.isArray(picked)) return picked.filter((p): p is string => typeof p === "string");
  return typeof picked === "string" ? [picked] : [];
}

// Opens an http, https or mailto address with the system; anything else is refused here.
export function openUrl(url: string): Promise<void> {
  let scheme = "";
  try {
    scheme = new URL(url).protocol;
  } catch {
    return Promise.reject(`not a link: ${url}`);
  }
  if (scheme !== "http:" && scheme !== "https:" && scheme !== "mailto:") return Promise.reject(`not a link: ${url}`);
  return invoke<void>(OPENER_OPEN_URL, { url }).then(() => undefined);
}
