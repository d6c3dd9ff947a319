// Message bodies outside the list: the document of the locked-down body frame, the
// print page, and the text conversions of the copy and export commands. HTML from
// mail is only ever parsed into an inert document (no script runs, no resource
// loads) and read back; it is never put into the page's live nodes.
import type { Language, Translate } from "../i18n/i18n";
import type { Detail } from "../shell/types";
import { displayNames, escapeHtml, fullDateTime } from "./format";
import { inertDocument } from "./clean";

// No script, no plugin, no form target, no base change; images from data and cid
// always, from the network only once the user allowed remote images.
export function frameCsp(remote: boolean): string {
  const img = remote ? "img-src data: cid: https: http:" : "img-src data: cid:";
  return `default-src 'none'; script-src 'none'; ${img}; style-src 'unsafe-inline'; font-src data:; media-src data:; base-uri 'none'; form-action 'none'`;
}

export const PRINT_CSP = "default-src 'none'; img-src data:; style-src 'unsafe-inline'";

// The frame's sandbox: same origin (the page measures the height and handles links
// and keys from outside), and nothing else: no script, no form, no popup, no
// navigation of the top window.
export const FRAME_SANDBOX = "allow-same-origin";

const LIGHT = { bg: "#ffffff", fg: "#000000", link: "#0053ce" };
const DARK = { bg: "#272a2e", fg: "#fdfdfd", link: "#429fff" };

// A mail that brings its own colours or a wide layout keeps them (on a light card).
export function isStyled(html: string): boolean {
  return (
    /\bbgcolor\s*=/i.test(html) ||
    /\bbackground(-color|-image)?\s*:/i.test(html) ||
    /<img\b[^>]*\b(width|height)\s*=\s*["']?\d{3,}/i.test(html)
  );
}

// `styled` defaults to what the mail's HTML says; the page's own renderings pass false.
export function frameDocument(html: string, opts: { dark: boolean; remote: boolean; fontPx?: number; styled?: boolean }): string {
  const dark = opts.dark && !(opts.styled ?? isStyled(html));
  const c = dark ? DARK : LIGHT;
  const font = opts.fontPx ?? 14;
  const forced = dark
    ? `body *:not(a):not(img){color:${c.fg}!important;background-color:transparent!important;border-color:#4a4f57!important}html,body{background:${c.bg}!important}`
    : "";
  const style =
    `html,body{margin:0}body{padding:22px 24px 26px;font:${font}px/1.7 -apple-system,"Segoe UI","PingFang SC","Noto Sans CJK SC",sans-serif;` +
    `background:${c.bg};color:${c.fg};overflow-wrap:anywhere;word-break:break-word;color-scheme:${dark ? "dark" : "light"}}` +
    `a{color:${c.link}}img{max-width:100%;height:auto}blockquote{margin:0 0 0 4px;padding-left:12px;border-left:2px solid #c9cdd3}` +
    `table{max-width:100%}pre{white-space:pre-wrap}` +
    forced;
  return (
    `<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="${frameCsp(opts.remote)}">` +
    `<meta charset="utf-8"><meta name="referrer" content="no-referrer"><style>${style}</style></head><body>` +
    html +
    `</body></html>`
  );
}

// Only these link targets are handed to the system opener.
export function openableLink(href: string): boolean {
  return /^(https?|mailto):/i.test(href.trim());
}

const parse = inertDocument;

const SKIP = new Set(["STYLE", "SCRIPT", "HEAD", "TITLE", "META", "LINK", "NOSCRIPT", "TEMPLATE"]);
const BLOCKS = new Set(["P", "DIV", "LI", "TR", "H1", "H2", "H3", "H4", "H5", "H6", "BLOCKQUOTE", "PRE", "TABLE", "UL", "OL", "HR"]);

function tidy(s: string): string {
  return s
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// The text of an HTML text: text runs with their white space collapsed, a line break
// for each BR, and line breaks around the `blocks` (only after them unless `around`).
export function blockText(html: string, blocks: Set<string>, around: boolean): string {
  const out: string[] = [];
  const walk = (n: Node) => {
    if (n.nodeType === 3) {
      out.push((n.textContent ?? "").replace(/\s+/g, " "));
      return;
    }
    if (n.nodeType !== 1) return;
    const tag = (n as Element).tagName;
    if (SKIP.has(tag)) return;
    if (tag === "BR") {
      out.push("\n");
      return;
    }
    const block = blocks.has(tag);
    if (block && around) out.push("\n");
    n.childNodes.forEach(walk);
    if (block) out.push("\n");
  };
  parse(html).documentElement.childNodes.forEach(walk);
  return tidy(out.join(""));
}

export function htmlToText(html: string): string {
  return blockText(html, BLOCKS, true);
}

const mdLink = (href: string) => /^(https?|mailto):/i.test(href);

export function htmlToMarkdown(html: string): string {
  const conv = (n: Node, ordered: boolean): string => {
    if (n.nodeType === 3) return (n.textContent ?? "").replace(/\s+/g, " ");
    if (n.nodeType !== 1) return "";
    const el = n as Element;
    const tag = el.tagName;
    if (SKIP.has(tag)) return "";
    const inner = (inOl = ordered) => Array.from(el.childNodes, (c) => conv(c, inOl)).join("");
    switch (tag) {
      case "B":
      case "STRONG": {
        const s = inner().trim();
        return s ? `**${s}**` : "";
      }
      case "I":
      case "EM": {
        const s = inner().trim();
        return s ? `*${s}*` : "";
      }
      case "CODE":
        return "`" + inner() + "`";
      case "A": {
        const text = inner().trim();
        const href = el.getAttribute("href") ?? "";
        return text && mdLink(href) ? `[${text}](${href})` : inner();
      }
      case "IMG": {
        const alt = el.getAttribute("alt");
        return alt ? `[${alt}]` : "";
      }
      case "H1":
      case "H2":
      case "H3":
      case "H4":
      case "H5":
      case "H6":
        return `\n\n${"#".repeat(Number(tag[1]))} ${inner().trim()}\n\n`;
      case "LI":
        return `\n${ordered ? "1." : "-"} ${inner().trim()}`;
      case "UL":
        return `\n${inner(false)}\n`;
      case "OL":
        return `\n${inner(true)}\n`;
      case "BLOCKQUOTE":
        return (
          "\n\n" +
          inner()
            .trim()
            .split("\n")
            .map((l) => `> ${l}`)
            .join("\n") +
          "\n\n"
        );
      case "PRE":
        return "\n```\n" + (el.textContent ?? "") + "\n```\n";
      case "HR":
        return "\n\n---\n\n";
      case "TR": {
        const cells = Array.from(el.children)
          .filter((c) => c.tagName === "TD" || c.tagName === "TH")
          .map((c) => conv(c, ordered).trim().replace(/\n+/g, " "));
        return `\n| ${cells.join(" | ")} |`;
      }
      case "P":
      case "DIV":
      case "TABLE":
        return `\n${inner()}\n`;
      case "BR":
        return "\n";
      default:
        return inner();
    }
  };
  const root = parse(html).documentElement;
  return tidy(Array.from(root.childNodes, (c) => conv(c, false)).join(""));
}

// Plain text as the text run of a message: its text, else its HTML read as text.
export function plainText(d: Pick<Detail, "text" | "html">): string {
  if (d.text && d.text.trim()) return d.text.trim();
  return htmlToText(d.html ?? "");
}

// A file name out of a subject: no path or shell-special characters, at most 80.
export function cleanSubject(subject: string | undefined, noSubject: string): string {
  const s = (subject ?? "")
    .replace(/[\\/:*?"<>|\r\n\t]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  return Array.from(s).slice(0, 80).join("").trim() || noSubject;
}

export function headerLines(d: Detail, t: Translate, lang: Language): [string, string][] {
  const from = d.from ? (d.from.name?.trim() ? `${d.from.name} <${d.from.email}>` : d.from.email) : "";
  const lines: [string, string][] = [
    [t("from"), from],
    [t("to"), displayNames(d.to) || "—"],
  ];
  if (d.cc?.length) lines.push([t("cc"), displayNames(d.cc)]);
  lines.push([t("rmDate"), fullDateTime(d.date ?? 0, lang)]);
  return lines;
}

export function markdownCopy(d: Detail, t: Translate, lang: Language): string {
  const head = headerLines(d, t, lang).map(([k, v]) => `- **${k}**: ${v}`);
  const body = d.html && d.html.trim() ? htmlToMarkdown(d.html) : plainText(d);
  return `# ${d.subject || t("noSubject")}\n\n${head.join("\n")}\n\n---\n\n${body}\n`;
}

export function textCopy(d: Detail, t: Translate, lang: Language): string {
  const head = headerLines(d, t, lang).map(([k, v]) => `${k}: ${v}`);
  return `${d.subject || t("noSubject")}\n${head.join("\n")}\n\n${plainText(d)}\n`;
}

// "message:<id>" without the angle brackets of the header; null without a Message-ID.
export function messageLink(d: Pick<Detail, "messageIdHeader">): string | null {
  const id = (d.messageIdHeader ?? "").trim().replace(/^<|>$/g, "");
  return id ? `message:<${id}>` : null;
}

export function printDocument(list: Detail[], t: Translate, lang: Language): string {
  const title = escapeHtml(list.at(-1)?.subject || t("noSubject"));
  const sections = list.map((d) => {
    const rows = headerLines(d, t, lang)
      .map(([k, v]) => `<tr><th>${escapeHtml(k)}</th><td>${escapeHtml(v)}</td></tr>`)
      .join("");
    const body = d.html && d.html.trim() ? d.html : `<pre>${escapeHtml(plainText(d))}</pre>`;
    return `<section><table class="head">${rows}</table><div class="body">${body}</div></section>`;
  });
  const style =
    "@page{margin:18mm 16mm}body{background:#fff;color:#1d2230;font:13px/1.6 -apple-system,'Segoe UI','PingFang SC','Noto Sans CJK SC',sans-serif;margin:0}" +
    "h1{font-size:20px;margin:0 0 12px}section{border-top:1px solid #d0d4da;padding-top:12px;margin-top:12px;break-inside:avoid}" +
    "table.head{font-size:12px;color:#6b7280;border-collapse:collapse;margin-bottom:10px}table.head th{text-align:left;font-weight:600;padding-right:12px}" +
    "img{max-width:100%;height:auto}pre{white-space:pre-wrap}";
  return (
    `<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="${PRINT_CSP}"><meta charset="utf-8">` +
    `<title>${title}</title><style>${style}</style></head><body><h1>${title}</h1>${sections.join("")}</body></html>`
  );
}

