// Plain-text mail that looks like Markdown, rendered for the body frame. Every piece
// of the text is HTML-escaped; only the elements made here are markup, and links
// keep only http, https and mailto targets.
import { escapeHtml } from "./format";

export const MD_LIMIT = 400_000;

// The HTML part is plain-like: empty, or short and made only of div, p, br and span.
function plainLike(html: string | undefined): boolean {
  if (!html || !html.trim()) return true;
  if (html.length > MD_LIMIT) return false;
  const tags = html.match(/<\/?\s*([a-zA-Z0-9]+)[^>]*>/g) ?? [];
  return tags.every((t) => /^<\/?\s*(div|p|br|span)\b/i.test(t));
}

export function markdownAvailable(d: { text?: string; html?: string }): boolean {
  return !!d.text && d.text.trim() !== "" && plainLike(d.html);
}

const FENCE = /^ {0,3}(`{3,}|~{3,})\s*([\w+-]*)\s*$/;
const HEADING = /^ {0,3}(#{1,6}) +(.+?)\s*#*\s*$/;
const LIST_ITEM = /^(\s*)([-*+]|\d{1,9}[.)])\s+/;
const BOLD = /(\*\*|__)(?!\s)(.+?)\1/;
const MD_LINK = /\[[^\]]*\]\((https?:|mailto:)[^)]*\)/i;
const INLINE_CODE = /`[^`]+`/;
const TABLE_RULE = /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$/;

export function looksLikeMarkdown(text: string): boolean {
  if (!text || text.length > MD_LIMIT) return false;
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  let score = 0;
  let items = 0;
  for (let i = 0; i < lines.length && score < 3; i++) {
    const l = lines[i];
    if (FENCE.test(l)) score += 3;
    else if (HEADING.test(l)) score += 2;
    else if (l.includes("-") && TABLE_RULE.test(l) && i > 0 && lines[i - 1].includes("|")) score += 3;
    if (LIST_ITEM.test(l)) items++;
    if (BOLD.test(l)) score += 2;
    if (MD_LINK.test(l)) score += 2;
    if (INLINE_CODE.test(l)) score += 1;
  }
  if (items >= 2) score += 1;
  return score >= 3;
}

const safeTarget = (url: string) => /^(https?:\/\/|mailto:)/i.test(url);
const TRAIL = /[.,;:!?。，；：！？、）)\]】》」』]$/;

// Inline Markdown: code spans and links first (kept apart from the emphasis rules),
// then emphasis on the escaped rest.
export function inline(text: string): string {
  const held: string[] = [];
  const hold = (html: string) => `\u0000${held.push(html) - 1}\u0000`;
  let s = text
    .replace(/\\([!-/:-@[-`{-~])/g, (_, c: string) => hold(escapeHtml(c)))
    .replace(/(`+)([\s\S]+?)\1/g, (_, _f, code: string) => hold(`<code>${escapeHtml(code.trim())}</code>`))
    .replace(/!\[([^\]]*)\]\(([^)\s]+)\)/g, (m, alt: string, url: string) =>
      safeTarget(url) ? hold(`<a href="${escapeHtml(url)}">🖼 ${escapeHtml(alt || url)}</a>`) : m,
    )
    .replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, (m, label: string, url: string) => (safeTarget(url) ? hold(`<a href="${escapeHtml(url)}">${inline(label)}</a>`) : m))
    .replace(/<((?:https?:\/\/|mailto:)[^>\s]+)>/gi, (_, url: string) => hold(`<a href="${escapeHtml(url)}">${escapeHtml(url)}</a>`))
    .replace(/https?:\/\/[^\s<>"\u0000]+/g, (url: string) => {
      let tail = "";
      while (TRAIL.test(url)) {
        tail = url.slice(-1) + tail;
        url = url.slice(0, -1);
      }
      return hold(`<a href="${escapeHtml(url)}">${escapeHtml(url)}</a>`) + tail;
    });
  s = escapeHtml(s)
    .replace(/\*\*\*(?!\s)(.+?)\*\*\*/g, "<strong><em>$1</em></strong>")
    .replace(/(\*\*|__)(?!\s)(.+?)\1/g, "<strong>$2</strong>")
    .replace(/(^|[^\w*])\*(?!\s)([^*]+?)\*(?!\w)/g, "$1<em>$2</em>")
    .replace(/(^|[^\w])_(?!\s)([^_]+?)_(?!\w)/g, "$1<em>$2</em>")
    .replace(/~~(?!\s)(.+?)~~/g, "<del>$1</del>");
  return s.replace(/\u0000(\d+)\u0000/g, (_, i: string) => held[Number(i)]);
}

function cells(line: string): string[] {
  let l = line.trim();
  if (l.startsWith("|")) l = l.slice(1);
  if (l.endsWith("|") && !l.endsWith("\\|")) l = l.slice(0, -1);
  return l.split(/(?<!\\)\|/).map((c) => c.trim());
}

const isRule = (l: string) => /^ {0,3}([-*_])( *\1){2,} *$/.test(l);
const startsBlock = (l: string) => FENCE.test(l) || HEADING.test(l) || isRule(l) || /^\s*>/.test(l) || LIST_ITEM.test(l);

function blocks(lines: string[]): string {
  const out: string[] = [];
  let i = 0;
  while (i < lines.length) {
    const l = lines[i];
    if (!l.trim()) {
      i++;
      continue;
    }
    const fence = FENCE.exec(l);
    if (fence) {
      const mark = fence[1];
      const body: string[] = [];
      i++;
      while (i < lines.length && !new RegExp(`^ {0,3}${mark[0] === "`" ? "`" : "~"}{${mark.length},}\\s*$`).test(lines[i])) body.push(lines[i++]);
      i++;
      out.push(`<pre><code>${escapeHtml(body.join("\n"))}</code></pre>`);
      continue;
    }
    const h = HEADING.exec(l);
    if (h) {
      out.push(`<h${h[1].length}>${inline(h[2])}</h${h[1].length}>`);
      i++;
      continue;
    }
    if (isRule(l)) {
      out.push("<hr>");
      i++;
      continue;
    }
    if (/^\s*>/.test(l)) {
      const inner: string[] = [];
      while (i < lines.length && /^\s*>/.test(lines[i])) inner.push(lines[i++].replace(/^\s*> ?/, ""));
      out.push(`<blockquote>${blocks(inner)}</blockquote>`);
      continue;
    }
    if (l.includes("|") && i + 1 < lines.length && lines[i + 1].includes("-") && TABLE_RULE.test(lines[i + 1])) {
      const head = cells(l);
      const align = cells(lines[i + 1]).map((c) => (c.startsWith(":") && c.endsWith(":") ? "center" : c.endsWith(":") ? "right" : c.startsWith(":") ? "left" : ""));
      const cell = (tag: string, text: string, k: number) => `<${tag}${align[k] ? ` style="text-align:${align[k]}"` : ""}>${inline(text)}</${tag}>`;
      let html = `<table><thead><tr>${head.map((c, k) => cell("th", c, k)).join("")}</tr></thead><tbody>`;
      i += 2;
      while (i < lines.length && lines[i].trim() && lines[i].includes("|")) {
        const row = cells(lines[i++]);
        html += `<tr>${head.map((_, k) => cell("td", row[k] ?? "", k)).join("")}</tr>`;
      }
      out.push(html + "</tbody></table>");
      continue;
    }
    const item = LIST_ITEM.exec(l);
    if (item) {
      const indent = item[1].length;
      const ordered = /\d/.test(item[2]);
      const items: string[][] = [];
      const start = ordered ? parseInt(item[2], 10) : 1;
      while (i < lines.length) {
        const m = LIST_ITEM.exec(lines[i]);
        if (!m || m[1].length !== indent || /\d/.test(m[2]) !== ordered) {
          if (!lines[i].trim() && i + 1 < lines.length) {
            const next = LIST_ITEM.exec(lines[i + 1]);
            if (next && next[1].length === indent && /\d/.test(next[2]) === ordered) {
              i++;
              continue;
            }
          }
          break;
        }
        const body = [lines[i].slice(m[0].length)];
        const cut = indent + m[2].length + 1;
        i++;
        while (i < lines.length) {
          const n = lines[i];
          const deeper = n.trim() !== "" && n.length - n.trimStart().length > indent;
          if (deeper) body.push(n.slice(Math.min(cut, n.length - n.trimStart().length)));
          else if (n.trim() && body[body.length - 1].trim() && !startsBlock(n)) body.push(n);
          else if (!n.trim() && i + 1 < lines.length && lines[i + 1].length - lines[i + 1].trimStart().length > indent && lines[i + 1].trim()) body.push("");
          else break;
          i++;
        }
        items.push(body);
      }
      const lis = items.map((body) => {
        const task = /^\[([ xX])\]\s+/.exec(body[0]);
        if (task) body[0] = body[0].slice(task[0].length);
        let html = blocks(body);
        const single = /^<p>([\s\S]*)<\/p>$/.exec(html);
        if (single && !single[1].includes("<p>")) html = single[1];
        return task ? `<li class="task"><input type="checkbox" disabled${task[1] !== " " ? " checked" : ""}> ${html}</li>` : `<li>${html}</li>`;
      });
      out.push(ordered ? `<ol${start !== 1 ? ` start="${start}"` : ""}>${lis.join("")}</ol>` : `<ul>${lis.join("")}</ul>`);
      continue;
    }
    // A paragraph; a single line underlined with = or - is a heading.
    if (i + 1 < lines.length && /^ {0,3}(=+|-+) *$/.test(lines[i + 1])) {
      const level = lines[i + 1].trim()[0] === "=" ? 1 : 2;
      out.push(`<h${level}>${inline(l.trim())}</h${level}>`);
      i += 2;
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && lines[i].trim() && (para.length === 0 || !startsBlock(lines[i]))) para.push(lines[i++]);
    out.push(`<p>${para.map((p) => inline(p.trim())).join("<br>")}</p>`);
  }
  return out.join("");
}

const MD_STYLE =
  "<style>.md-body{line-height:1.7}.md-body h1,.md-body h2,.md-body h3{margin:1em 0 .4em;line-height:1.3}.md-body h1{font-size:1.5em}.md-body h2{font-size:1.3em}" +
  ".md-body code{font-family:ui-monospace,Menlo,monospace;font-size:.92em;background:rgba(127,127,127,.14);padding:1px 4px;border-radius:4px}" +
  ".md-body pre{background:rgba(127,127,127,.1);padding:10px 12px;border-radius:6px;overflow:auto}.md-body pre code{background:none;padding:0}" +
  ".md-body table{border-collapse:collapse}.md-body th,.md-body td{border:1px solid rgba(127,127,127,.35);padding:4px 8px}" +
  ".md-body blockquote{margin:0;padding-left:12px;border-left:2px solid rgba(127,127,127,.45);color:inherit}.md-body hr{border:0;border-top:1px solid rgba(127,127,127,.35)}" +
  ".md-body li.task{list-style:none}</style>";

export function renderMarkdown(text: string): string {
  return `${MD_STYLE}<div class="md-body">${blocks(text.replace(/\r\n?/g, "\n").split("\n"))}</div>`;
}
