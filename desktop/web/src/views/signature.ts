// Account signatures: stored HTML turned into plain lines, and plain lines into the
// signature block the compose window puts under a new message. The block is built
// from escaped text only, so no markup of the stored signature survives.

import { escapeHtml } from "./format";

// Stored signature HTML as text: line breaks kept, tags dropped, entities decoded.
export function signatureText(html: string): string {
  return html
    .replace(/<br\s*\/?>/gi, "\n")
    .replace(/<\/(p|div)>/gi, "\n")
    .replace(/<[^>]*>/g, "")
    .replace(/&nbsp;/g, " ")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&amp;/g, "&")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

const LINK_STYLE = "color:#1a66d2;text-decoration:none";
const TOKEN = /([A-Za-z0-9_.+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+)|((?:https?:\/\/|www\.)[^\s<]+)/g;
const TRAILING = /[.,;:!?，。；：）)]+$/;

// Escaped line text with addresses and web links made into links.
export function linkify(line: string): string {
  let out = "";
  let last = 0;
  for (const m of line.matchAll(TOKEN)) {
    const start = m.index ?? 0;
    let token = m[0];
    let rest = "";
    if (m[2]) {
      const trail = TRAILING.exec(token);
      if (trail) {
        rest = trail[0];
        token = token.slice(0, -rest.length);
      }
    }
    out += escapeHtml(line.slice(last, start));
    if (m[1]) {
      out += `<a href="mailto:${escapeHtml(token)}" style="${LINK_STYLE}">${escapeHtml(token)}</a>`;
    } else if (token.length > (token.startsWith("www.") ? 4 : token.indexOf("//") + 2)) {
      const href = token.startsWith("www.") ? `http://${token}` : token;
      out += `<a href="${escapeHtml(href)}" style="${LINK_STYLE}">${escapeHtml(token)}</a>`;
    } else {
      out += escapeHtml(token);
    }
    out += escapeHtml(rest);
    last = start + m[0].length;
  }
  return out + escapeHtml(line.slice(last));
}

const RULE = /^\s*[-—–_](\s*[-—–_]){0,2}\s*$/;

export function formatSignature(stored: string | undefined): string {
  const sig = stored ?? "";
  if (!sig) return "";
  if (sig.includes("data-vtx-sig")) return sig;
  const lines = signatureText(sig).split("\n");
  while (lines.length && RULE.test(lines[0])) lines.shift();
  const filled = lines.filter((l) => l.trim() !== "").length;
  if (filled === 0) return "";
  const heading = filled >= 3;
  if (heading) while (lines.length > 1 && lines[1].trim() === "") lines.splice(1, 1);
  let out =
    '<div data-vtx-sig="1" style="margin-top:8px;padding-top:12px;border-top:1px solid #e3e5e8;color:#555555;font-size:13px;line-height:1.75">';
  lines.forEach((line, i) => {
    if (line.trim() === "") out += "<div><br></div>";
    else if (heading && i === 0) out += `<div style="font-weight:600;color:#333333;margin-bottom:8px">${linkify(line)}</div>`;
    else out += `<div>${linkify(line)}</div>`;
  });
  return out + "</div>";
}

// The account editor's text area back to stored HTML: one escaped paragraph per line.
export function signatureHtml(text: string): string {
  return text
    .split("\n")
    .map((l) => `<p>${escapeHtml(l)}</p>`)
    .join("");
}
