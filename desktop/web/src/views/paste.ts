// Pasting into a mail editor (the compose window's and the quick reply's): files on
// the clipboard become attachments (the native side's file paths first, else each
// file stored by save_pasted_file), images up to 10 MiB are inserted inline as data
// URLs, and text goes in as text.
import { errorText } from "../bridge/bridge";
import type { Translate } from "../i18n/i18n";
import type { DraftAttachment } from "./compose_model";
import * as native from "../generated/commands";

export const MAX_INLINE_IMAGE = 10_485_760;

export const baseName = (p: string) => p.split(/[\\/]/).pop() || p;

// Attachments of chosen or dropped paths: the file name is the last path component,
// the size is not known yet.
export function pathAttachments(paths: string[]): DraftAttachment[] {
  return paths.map((p) => ({ path: p, filename: baseName(p), size: 0 }));
}

export interface PasteTarget {
  editor: HTMLElement;
  t: Translate;
  attach(list: DraftAttachment[]): void;
  error(text: string): void;
  // The editor's content changed by the paste (it fires no input event itself).
  changed?(): void;
  // Any paste without files inserts the clipboard's plain text (no rich content).
  plainText?: boolean;
}

// Inserts nodes at the editor's caret (at its end when the caret is elsewhere).
export function insertNodes(editor: HTMLElement, nodes: Node[]): void {
  const sel = getSelection();
  let range = sel && sel.rangeCount ? sel.getRangeAt(0) : null;
  if (!range || !editor.contains(range.commonAncestorContainer)) {
    range = document.createRange();
    range.selectNodeContents(editor);
    range.collapse(false);
  }
  range.deleteContents();
  for (const n of nodes) {
    range.insertNode(n);
    range.setStartAfter(n);
  }
  range.collapse(true);
  sel?.removeAllRanges();
  sel?.addRange(range);
}

const readDataUrl = (f: File) =>
  new Promise<string>((ok, fail) => {
    const r = new FileReader();
    r.onload = () => ok(String(r.result));
    r.onerror = () => fail(r.error);
    r.readAsDataURL(f);
  });

// Inline images: a larger one is skipped with its toast, the others keep to the
// editor's width.
export async function insertImages(target: PasteTarget, files: File[]): Promise<void> {
  for (const f of files) {
    if (f.size > MAX_INLINE_IMAGE) {
      target.error(target.t("pasteImageTooBig", { name: f.name || "image" }));
      continue;
    }
    const url = await readDataUrl(f);
    // Only inline images pass; the cleaner would drop any other source anyway.
    if (!/^data:image\//.test(url)) continue;
    const img = document.createElement("img");
    img.src = url;
    insertNodes(target.editor, [img, document.createElement("br")]);
  }
  target.editor.querySelectorAll<HTMLImageElement>('img[src^="data:"]').forEach((img) => {
    img.style.maxWidth = "100%";
    img.style.height = "auto";
  });
}

// The paste handler; it decides synchronously whether the default paste runs.
export function handlePaste(e: ClipboardEvent, target: PasteTarget): Promise<void> {
  const data = e.clipboardData;
  if (!data) return Promise.resolve();
  const files = Array.from(data.files ?? []);
  const hasFiles = Array.from(data.types ?? []).includes("Files") || files.length > 0;
  const plain = data.getData("text/plain");
  if (!hasFiles) {
    if (!target.plainText) return Promise.resolve();
    e.preventDefault();
    if (plain) {
      insertNodes(target.editor, [document.createTextNode(plain)]);
      target.changed?.();
    }
    return Promise.resolve();
  }
  e.preventDefault();
  return pasteFiles(target, files, plain);
}

async function pasteFiles(target: PasteTarget, files: File[], plain: string): Promise<void> {
  const images = files.filter((f) => f.type.startsWith("image/"));
  try {
    const paths = await native.clipboardFilePaths().catch(() => [] as string[]);
    if (paths && paths.length) {
      target.attach(pathAttachments(paths));
      return;
    }
    let attached = false;
    for (const f of files.filter((x) => !x.type.startsWith("image/"))) {
      const path = await native.savePastedFile(new Uint8Array(await f.arrayBuffer()), { "x-filename": encodeURIComponent(f.name || "file") });
      target.attach([{ path, filename: f.name || baseName(path), size: f.size }]);
      attached = true;
    }
    if (images.length) await insertImages(target, images);
    else if (!attached && plain) insertNodes(target.editor, [document.createTextNode(plain)]);
    target.changed?.();
  } catch (err) {
    target.error(errorText(err));
  }
}
