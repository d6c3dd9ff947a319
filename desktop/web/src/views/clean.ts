// The compose editor's HTML cleaner: an allow-list (DOMPurify) that keeps ordinary
// formatting and drops scripts, event attributes, forms, frames and every URL that
// is not http, https, mailto, cid or an inline data:image. Cleaned HTML reaches the
// editor as DOM nodes; the editor's content leaves it through the same cleaner.
import DOMPurify, { type Config } from "dompurify";

const FORBIDDEN_TAGS = [
  "script", "style", "iframe", "object", "embed", "form", "noscript", "frame", "frameset", "link", "meta", "base",
  "input", "button", "textarea", "select", "option", "fieldset", "template", "svg", "math", "audio", "video", "source",
];

export const URL_ATTRS = new Set(["href", "src", "action", "formaction", "xlink:href", "background", "poster", "cite"]);
const SAFE_URL = /^(?:https?:|mailto:|cid:)/i;
const DATA_IMAGE = /^data:image\/(?:png|jpe?g|gif|webp|bmp);base64,[a-z0-9+/=\s]*$/i;
const BAD_STYLE = /url\(|expression\(|javascript:|@import|behavior/;

// Whether a URL attribute value may stay: http, https, mailto and cid anywhere,
// inline base64 images only as an image's source.
export function urlAllowed(tag: string, attr: string, value: string): boolean {
  const v = value.replace(/[\u0000-\u0020]/g, "");
  if (SAFE_URL.test(v)) return true;
  return tag === "img" && attr === "src" && DATA_IMAGE.test(v);
}

export function styleAllowed(value: string): boolean {
  return !BAD_STYLE.test(value.toLowerCase().replace(/\s+/g, ""));
}

const CONFIG: Config = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: FORBIDDEN_TAGS,
  FORBID_ATTR: ["action", "formaction", "srcset", "ping"],
  ALLOW_DATA_ATTR: true,
  ALLOW_UNKNOWN_PROTOCOLS: false,
  // Every URL attribute is decided by the hook below; this only admits the schemes.
  ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|cid:|data:image\/)/i,
};

let purifier: ReturnType<typeof DOMPurify> | null = null;

function instance(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  const p = DOMPurify(window);
  p.addHook("uponSanitizeAttribute", (node, data) => {
    const tag = node.nodeName.toLowerCase();
    const name = data.attrName.toLowerCase();
    if (name.startsWith("on")) data.keepAttr = false;
    else if (URL_ATTRS.has(name) && !urlAllowed(tag, name, data.attrValue)) data.keepAttr = false;
    else if (name === "style" && !styleAllowed(data.attrValue)) data.keepAttr = false;
  });
  purifier = p;
  return p;
}

// Cleaned nodes of an HTML text, ready to be put into the editor.
export function cleanFragment(html: string): DocumentFragment {
  return instance().sanitize(html, { ...CONFIG, RETURN_DOM_FRAGMENT: true }) as DocumentFragment;
}

// Cleaned HTML text (quoted mail, the draft handed to the native side).
export function cleanHtml(html: string): string {
  return instance().sanitize(html, CONFIG) as string;
}

// The editor's content as cleaned HTML text.
export function editorHtml(editor: HTMLElement): string {
  // Copied into an inert document, so that no image of the copy is fetched.
  const inert = document.implementation.createHTMLDocument("");
  const copy = inert.createDocumentFragment();
  for (const child of Array.from(editor.childNodes)) copy.appendChild(inert.importNode(child, true));
  return instance().sanitize(copy, CONFIG) as string;
}

export function setEditorContent(editor: HTMLElement, html: string): void {
  editor.replaceChildren(cleanFragment(html));
}

// An inert document of an HTML text (no script runs, nothing loads), to be read from
// by the text conversions; its nodes never enter the page.
export function inertDocument(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

// A link typed into the link popover: only http, https and mailto addresses.
export function linkTarget(text: string): string | null {
  const t = text.trim();
  if (!t || t === "https://") return null;
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return null;
  }
  if (url.protocol === "mailto:") return /^mailto:[^\s@]+@[^\s@]+$/i.test(t) ? t : null;
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  return url.hostname ? url.href : null;
}
