import { test } from "node:test";
import assert from "node:assert/strict";
import { inline, looksLikeMarkdown, markdownAvailable, renderMarkdown } from "../../src/views/markdown";

const body = (text: string) => renderMarkdown(text).replace(/^<style>[\s\S]*?<\/style><div class="md-body">/, "").replace(/<\/div>$/, "");

test("when plain text counts as Markdown", () => {
  assert.ok(looksLikeMarkdown("- one\n- two\nsome **bold** word"), "two list lines and a bold word");
  assert.ok(!looksLikeMarkdown("- one\nsome **bold** word"), "one list line and a bold word");
  assert.ok(looksLikeMarkdown("```\ncode\n```"));
  assert.ok(looksLikeMarkdown("a | b\n--|--\n1 | 2"));
  assert.ok(!looksLikeMarkdown("Hello,\nsee you tomorrow.\n"));
  assert.ok(!looksLikeMarkdown("x".repeat(400_001)));
  assert.ok(markdownAvailable({ text: "hi", html: "<div><p>hi<br></p></div>" }));
  assert.ok(!markdownAvailable({ text: "hi", html: "<table><tr><td>hi</td></tr></table>" }));
  assert.ok(!markdownAvailable({ text: "  ", html: "" }));
});

test("inline: escaping, safe links only, emphasis, bare addresses", () => {
  assert.equal(inline("[x](javascript:alert(1))"), "[x](javascript:alert(1))");
  assert.equal(inline('<img src=x onerror="a">'), "&lt;img src=x onerror=&quot;a&quot;&gt;");
  assert.equal(inline("[site](https://a.test/p)"), '<a href="https://a.test/p">site</a>');
  assert.equal(inline("see https://a.test/x."), 'see <a href="https://a.test/x">https://a.test/x</a>.');
  assert.equal(inline("见 https://a.test/x。"), '见 <a href="https://a.test/x">https://a.test/x</a>。');
  assert.equal(inline("**b** *i* ~~s~~ `a<b>`"), "<strong>b</strong> <em>i</em> <del>s</del> <code>a&lt;b&gt;</code>");
  assert.equal(inline("\\*not\\*"), "*not*");
  assert.equal(inline("![chart](https://a.test/c.png)"), '<a href="https://a.test/c.png">🖼 chart</a>');
});

test("blocks: headings, lists, tasks, quotes, tables, code, rules", () => {
  assert.equal(body("# Title #\n\npara one\nline two"), "<h1>Title</h1><p>para one<br>line two</p>");
  assert.equal(body("Title\n====="), "<h1>Title</h1>");
  assert.equal(body("- a\n- b\n\n- c"), "<ul><li>a</li><li>b</li><li>c</li></ul>");
  assert.equal(body("3. x\n4. y"), '<ol start="3"><li>x</li><li>y</li></ol>');
  assert.equal(body("- [x] done\n- [ ] open"), '<ul><li class="task"><input type="checkbox" disabled checked> done</li><li class="task"><input type="checkbox" disabled> open</li></ul>');
  assert.equal(body("> quoted\n> more"), "<blockquote><p>quoted<br>more</p></blockquote>");
  assert.equal(body("a | b\n:-- | --:\n1 | 2"), '<table><thead><tr><th style="text-align:left">a</th><th style="text-align:right">b</th></tr></thead><tbody><tr><td style="text-align:left">1</td><td style="text-align:right">2</td></tr></tbody></table>');
  assert.equal(body("```js\n<b>x</b>\n```"), "<pre><code>&lt;b&gt;x&lt;/b&gt;</code></pre>");
  assert.equal(body("* * *"), "<hr>");
});
