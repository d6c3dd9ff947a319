/*
 * Checks the HTML sanitiser by feeding it literal markup and comparing the display HTML, the
 * remote-image flags and a few helpers against expected values. Most tests go through clean, which
 * returns just the HTML; the image tests call the sanitiser directly because they need the flags,
 * attachments or a folder on disk. The first tables pin exact output, so a change in attribute
 * order or quoting fails them too. Later tests assert properties instead: text survives deep
 * nesting, forbidden strings are absent, and a second pass changes nothing.
 */
#include "mime/sanitize.h"

#include <gtest/gtest.h>

#include <fstream>

#include "mime/html_text.h"
#include "mime/parse.h"

namespace mail_core::mime {
namespace {

// True when some tag of the (lower-cased) markup carries an on...= attribute.
bool has_event_handler(const std::string& markup) {
    // The scan keeps a single state, set by '<' and cleared by '>'. Text between tags may
    // therefore contain " onclick=" without being counted.
    bool in_tag = false;
    for (std::size_t i = 0; i < markup.size(); ++i) {
        const char c = markup[i];
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        // The comparison below reads the two characters after position i, so the last two
        // positions cannot start a match.
        if (!in_tag || i + 2 >= markup.size()) continue;
        // An attribute name can follow white space, a slash as in "<svg/onload=", or the closing
        // quote of the previous value. Requiring one of these keeps names that merely contain
        // "on", such as "content", from matching.
        const bool boundary =
            c == ' ' || c == '\t' || c == '\n' || c == '/' || c == '"' || c == '\'';
        if (!boundary || markup.compare(i + 1, 2, "on") != 0) continue;
        // Positions i + 1 and i + 2 hold "on", so the rest of the name starts at i + 3. For "
        // onclick=" j runs over "click" and stops at the equals sign.
        std::size_t j = i + 3;
        while (j < markup.size() && markup[j] >= 'a' && markup[j] <= 'z') ++j;
        while (j < markup.size() && markup[j] == ' ') ++j;
        // Something must stand between "on" and the equals sign, so "on=" alone is no match. Words
        // such as "on top" fail because no equals sign follows the skipped spaces.
        if (j > i + 3 && j < markup.size() && markup[j] == '=') return true;
    }
    return false;
}

// Needs a body that yields HTML, since the optional result is dereferenced unchecked; here the
// html argument is always present. With no attachments and a folder that is not meant to exist, no
// cid: image can be resolved.
std::string clean(const std::string& html, bool allow_remote = false) {
    return *sanitize_html_for_display("m1", {}, html, "/nonexistent", allow_remote).html;
}

// Three outcomes are told apart: elements dropped with their content (script, form, title),
// elements unwrapped so that their text stays (font), and elements kept with a reduced set of
// attributes. Each link comes back with the fixed rel value, even when its href was refused. A
// relative href stays, while a relative image source is dropped. Some differences come from HTML
// parsing itself: a td outside a table disappears, and a tbody is inserted around bare rows.
TEST(SanitizeHtml, ElementsAndAttributesTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
        {"x<iframe src=\"https://e.test/\">inner</iframe>y", "xy"},
        {"<form action=\"/x\"><label>Name</label><input "
         "name=q><select><option>o</select></form>after",
         "after"},
        {"<noscript><p>n</p></noscript>z", "z"},
        {"<style>p{color:red}</style><object>o</object><embed src=x>e", "e"},
        {"<font color=red>kept</font>", "kept"},
        {"<p onclick=\"x()\" id=\"i\" class=\"c\" style=\"color: red\" data-x=\"1\">t</p>",
         "<p class=\"c\" style=\"color: red\">t</p>"},
        {"<!-- secret --><b>bold</b>", "<b>bold</b>"},
        {"<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer nofollow\">x</a>"},
        {"<a href=\"data:text/html,x\">x</a>", "<a rel=\"noopener noreferrer nofollow\">x</a>"},
        {"<a href=\"mailto:a@b.c\" rel=\"opener\" target=\"_blank\">m</a>",
         "<a href=\"mailto:a@b.c\" rel=\"noopener noreferrer nofollow\">m</a>"},
        {"<a href=\"page.html\">r</a>",
         "<a href=\"page.html\" rel=\"noopener noreferrer nofollow\">r</a>"},
        {"<img src=\"data:image/gif;base64,R0lGOD\">",
         "<img src=\"data:image/gif;base64,R0lGOD\">"},
        {"<img src=\"data:text/html,x\">", "<img>"},
        {"<img src=\"images/a.png\" alt=\"a\">", "<img alt=\"a\">"},
        {"<img src=\"x\">", "<img>"},
        {"<span style=\"background: URL(x)\">s</span>", "<span>s</span>"},
        {"<td colspan=2 bgcolor=red>c</td>", "c"},
        {"<table><tr><td colspan=\"2\" bgcolor=\"red\">c</td></tr></table>",
         "<table><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"},
        {"<ol start=\"3\" reversed><li>i</li></ol>", "<ol start=\"3\"><li>i</li></ol>"},
        {"a &lt;b&gt; &amp; \"q\"", "a &lt;b&gt; &amp; &quot;q&quot;"},
        {"<p title='x\"y'>t</p>", "<p title=\"x&quot;y\">t</p>"},
        // Content a reader never sees as body text goes with its element.
        {"<title>Your receipt from Shop</title><p>Total</p>", "<p>Total</p>"},
        {"<template><p>later</p></template>a", "a"},
        {"<textarea>typed</textarea>b", "b"},
        {"<select><option>one</option><option>two</select>c", "c"},
        {"<option>loose</option>d", "d"},
        {"<noscript>enable scripts</noscript>e", "e"},
        // <pre> keeps a leading blank line (the parser drops one line feed).
        {"<pre>\n\nline</pre>", "<pre>\n\nline</pre>"},
        {"<pre>\nline</pre>", "<pre>line</pre>"},
        {"<pre>line</pre>", "<pre>line</pre>"},
    };
    for (const auto& [input, expected] : cases) {
        // Names the input in the failure message, as all rows share one assertion.
        SCOPED_TRACE(input);
        EXPECT_EQ(clean(input), expected);
    }
}

// The two flags answer different questions: remote_images says that the message has a remote
// image, has_remote_images that one was withheld. Allowing remote images therefore clears the
// second and leaves the first set.
TEST(SanitizeHtml, RemoteImages) {
    const std::string html = "<img src=\"https://cdn.example.com/a.png\">";
    DisplayHtml blocked = sanitize_html_for_display("m", {}, html, "/nonexistent", false);
    // The html member is optional, and comparing it directly makes an unset value a plain mismatch
    // instead of a bad dereference.
    EXPECT_EQ(blocked.html, "<img>");
    EXPECT_TRUE(blocked.has_remote_images);
    EXPECT_TRUE(blocked.remote_images);
    DisplayHtml allowed = sanitize_html_for_display("m", {}, html, "/nonexistent", true);
    EXPECT_EQ(allowed.html, html);
    EXPECT_FALSE(allowed.has_remote_images);
    EXPECT_TRUE(allowed.remote_images) << "kept, but still a remote image";
    // The remote test is case-sensitive: an upper-case scheme is simply dropped.
    DisplayHtml upper =
        sanitize_html_for_display("m", {}, "<img src=\"HTTP://x.test/a\">", "/nonexistent", true);
    EXPECT_EQ(upper.html, "<img>");
    EXPECT_FALSE(upper.has_remote_images);
    EXPECT_FALSE(upper.remote_images);
    // A source starting with "//" has no scheme of its own but still leads to another host, so it
    // counts as remote.
    EXPECT_TRUE(sanitize_html_for_display("m", {}, "<img src=\"//x.test/a\">", "/n", false)
                    .has_remote_images);
}

// An absent body is not the same as an empty one: html stays unset, even though the message has an
// inline image that a body could have shown.
TEST(SanitizeHtml, NoBodyGivesNoHtml) {
    model::Attachment a{"0", "logo.png", "image/png", 3, true, "logo.png"};
    DisplayHtml none = sanitize_html_for_display("m", {a}, std::nullopt, "/nonexistent", false);
    EXPECT_FALSE(none.html);
    EXPECT_FALSE(none.has_remote_images);
}

// Builds a real attachment folder, because the sanitiser reads the image bytes from disk. The
// records cover a plain attachment, an image whose file exists, one whose file is gone, and two
// whose ids are paths instead of numbers.
TEST(SanitizeHtml, ContentIdImagesBecomeDataUrls) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / "mime_sanitize_test";
    // Clears what an interrupted earlier run may have left, so that only the files written below
    // exist.
    std::filesystem::remove_all(root);
    // The folder name is derived from the message id, and the calls below must pass the same
    // "msg-1" for the file to be found.
    const std::filesystem::path dir = root / attachment_dir_name("msg-1").value();
    std::filesystem::create_directories(dir);
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before the sanitiser opens it.
    std::ofstream(dir / "1", std::ios::binary) << "PNG";
    // A file beside the message's folder, which a stored id must never reach.
    std::ofstream(root / "outside", std::ios::binary) << "SECRET";
    std::vector<model::Attachment> attachments = {
        {"0", "a.pdf", "application/pdf", 1, false, std::nullopt},
        {"1", "logo.png", "image/png", 3, true, "logo.png"},
        {"2", "gone.png", "image/png", 3, true, "gone.png"},
        {"../outside", "x.png", "image/png", 6, true, "x.png"},
        {(root / "outside").string(), "y.png", "image/png", 6, true, "y.png"},
    };
    // The reference matches the stored content id "logo.png" with or without angle brackets and
    // with spaces around it.
    for (std::string src : {"cid:logo.png", "cid:<logo.png>", " cid:logo.png "}) {
        DisplayHtml d = sanitize_html_for_display("msg-1", attachments, "<img src=\"" + src + "\">",
                                                  root, false);
        // The three bytes of "PNG" are 50 4E 47 in hexadecimal, which is UE5H in Base64. The image
        // appears although remote images are off, since its data comes from the message itself.
        EXPECT_EQ(d.html, "<img src=\"data:image/png;base64,UE5H\">") << src;
    }
    DisplayHtml missing =
        sanitize_html_for_display("msg-1", attachments, "<img src=\"cid:gone.png\">", root, false);
    EXPECT_EQ(missing.html, "<img>");
    // An inline image that cannot be found loses its source but is not reported as remote, as
    // allowing remote images would not bring it back.
    EXPECT_FALSE(missing.has_remote_images);
    // Joined to the message's folder, "../outside" would climb to the file beside it. The absolute
    // id would get there too, because joining a filesystem path with an absolute one yields the
    // absolute one.
    for (std::string cid : {"x.png", "y.png"}) {
        DisplayHtml d = sanitize_html_for_display("msg-1", attachments,
                                                  "<img src=\"cid:" + cid + "\">", root, false);
        EXPECT_EQ(d.html, "<img>") << cid << ": an id that is not digits names no file";
    }
    EXPECT_TRUE(is_attachment_file_id("0"));
    // Twenty digits are the longest id accepted; the list below ends with one of twenty-one.
    EXPECT_TRUE(is_attachment_file_id("12345678901234567890"));
    for (std::string bad :
         {"", "../1", "1/", "+1", " 1", "1a", "/etc/passwd", "123456789012345678901"})
        EXPECT_FALSE(attachment_file_path(dir, bad)) << bad;
    EXPECT_EQ(attachment_file_path(dir, "1"), dir / "1");
    std::filesystem::remove_all(root);
}

// The expected schemes follow the way browsers clean a URL: leading spaces and control characters
// go, tabs and line feeds inside it are ignored, and case is folded. A scheme must start with a
// letter, and a colon after '/', '?' or '#' does not end one, so "/a:b" is relative and gives an
// empty text.
TEST(SanitizeHtml, UrlSchemesAsBrowsersReadThem) {
    const std::pair<std::string, std::string> schemes[] = {
        {"java\tscript:alert(1)", "javascript"},
        {"java\nscript:x", "javascript"},
        {"\x01 javascript:x", "javascript"},
        {"  HTTPS://x", "https"},
        {"page.html", ""},
        {"/a:b", ""},
        {"?q=a:b", ""},
        {"#x", ""},
        {"1abc:x", ""},
        {"mailto:a@b", "mailto"},
        {"", ""},
    };
    for (const auto& [url, scheme] : schemes) EXPECT_EQ(detail::url_scheme(url), scheme) << url;
    // The parser turns the character reference into a real tab before the scheme is read, so
    // checking the raw markup would miss it.
    EXPECT_EQ(clean("<a href=\"java&#9;script:alert(1)\">x</a>"),
              "<a rel=\"noopener noreferrer nofollow\">x</a>");
    EXPECT_EQ(clean("<a href=\"&#1;javascript:alert(1)\">x</a>"),
              "<a rel=\"noopener noreferrer nofollow\">x</a>");
    // The check also covers cite, not just href and src; the attribute goes and the element stays.
    EXPECT_EQ(clean("<blockquote cite=\"vbscript:x\">q</blockquote>"),
              "<blockquote>q</blockquote>");
}

// One forbidden word costs the whole style attribute, not just its declaration. In u\72l the
// hexadecimal 72 is the letter r, giving "url"; in \55RL the 55 is a capital U, so the search must
// also ignore case.
TEST(SanitizeHtml, StylesThatCouldLoadAnything) {
    // Refused whatever the image setting: escapes and comments are decoded
    // before the words are looked for.
    const char* refused[] = {
        "background:url(https://x.test/a)",
        "background:u\\72l(https://x.test/a)",
        "background:\\75\\72\\6c(https://x.test/a)",
        "background:\\000075 rl(https://x.test/a)",
        "background:\\55RL(https://x.test/a)",
        "background:u\\rl(https://x.test/a)",
        "background:u/**/rl(https://x.test/a)",
        "background-image:image-set(\"https://x.test/a\" 1x)",
        "background-image:im\\61ge-set(\"https://x.test/a\" 1x)",
        "background-image:-webkit-image-set(\"https://x.test/a\" 1x)",
        "border-image:image-set(\"https://x.test/a\" 1x) 30",
        "list-style-image:image-set(\"https://x.test/a\" 1x)",
        "mask-image:image-set(\"https://x.test/a\" 1x)",
        "content:image-set(\"https://x.test/a\" 1x)",
        "width:expression(alert(1))",
        "width:expr\\65ssion(alert(1))",
        "behavior:url(x.htc)",
        "-moz-binding:url(x)",
        "x:javascript:alert(1)",
        "@import 'x'",
        "@\\69mport 'x'",
    };
    for (const char* style : refused) {
        // Allowing remote images applies to image elements and must not loosen the rule for
        // styles, hence both settings.
        for (bool allow_remote : {false, true}) {
            SCOPED_TRACE(std::string(style) + (allow_remote ? " (remote allowed)" : ""));
            EXPECT_EQ(clean(std::string("<p style=\"") + style + "\">t</p>", allow_remote),
                      "<p>t</p>");
        }
    }
    // Kept whatever the image setting: escapes that spell nothing forbidden.
    const char* kept[] = {
        "color: red; font-weight: bold",
        "quotes:\"\\201C\" \"\\201D\"",
        "font-family:\\5FAE\\8F6F\\96C5\\9ED1",
        "content:\"\\2014 \"",
        "font-family:\"Segoe UI\" /* fallback */, sans-serif",
    };
    for (const char* style : kept) {
        for (bool allow_remote : {false, true}) {
            SCOPED_TRACE(std::string(style) + (allow_remote ? " (remote allowed)" : ""));
            const std::string p = std::string("<p style=\"") + style + "\">t</p>";
            // The exact style text is not pinned here. The pair of assertions says that the image
            // setting makes no difference and that the result is not the bare paragraph.
            EXPECT_EQ(clean(p, allow_remote), clean(p, !allow_remote));
            EXPECT_NE(clean(p, allow_remote), "<p>t</p>");
        }
    }
}

// An escape takes at most six hexadecimal digits and swallows one white space after them, with CR
// LF counting as one: "\75 rl" and "\000075rl" both give "url". Zero, surrogates such as D800 and
// values above 10FFFF become U+FFFD, as does a backslash at the very end. An escaped line feed
// vanishes, and an unclosed comment runs to the end of the text.
TEST(SanitizeHtml, DecodeCss) {
    const std::pair<std::string, std::string> cases[] = {
        {"u\\72l(", "url("},    {"\\75\\72\\6c(", "url("}, {"\\000075rl", "url"},
        {"\\75 rl", "url"},     {"\\75\r\nrl", "url"},     {"\\201C", "\u201C"},
        {"\\0", "\uFFFD"},      {"\\D800", "\uFFFD"},      {"\\110000", "\uFFFD"},
        {"a\\\"b", "a\"b"},     {"a\\\nb", "ab"},          {"a/* c */b/* open", "ab"},
        {"end\\", "end\uFFFD"},
    };
    for (const auto& [css, decoded] : cases) EXPECT_EQ(detail::decode_css(css), decoded) << css;
}

// Nesting as deep as hostile mail makes it: no crash, no stall, the text kept.
TEST(SanitizeHtml, DeepNesting) {
    // Deep enough that code recursing once per element would be likely to exhaust the stack, so
    // tree walks and clean-up must not depend on call depth.
    constexpr int kDepth = 200000;
    struct Case {
        std::string open;
        std::string close;  // empty: never closed
    };
    const Case cases[] = {
        {"<div>", "</div>"}, {"<div>", ""},           {"<span>", "</span>"},
        {"<b>", ""},         {"<table><tr><td>", ""}, {"<ul><li>", ""},
        {"<svg><g>", ""},    {"<x-y>", ""},           {"<div><b>", "</div>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        std::string html;
        // For "<div>" and "</div>" this is 11 * 200000 + 8 bytes; the 8 leave room for the word in
        // the middle.
        html.reserve((c.open.size() + c.close.size()) * kDepth + 8);
        for (int i = 0; i < kDepth; ++i) html += c.open;
        html += "deep";
        // With an empty closing tag the loop does not run, and the parser has to close every open
        // element at the end of input.
        for (int i = 0; i < kDepth && !c.close.empty(); ++i) html += c.close;
        const std::string out = clean(html);
        EXPECT_NE(out.find("deep"), std::string::npos);
        // The plain-text converter gets the raw markup, not the sanitised output, so it has to
        // cope with the depth on its own.
        EXPECT_EQ(html_to_plain_text(html).find("deep") != std::string::npos, true);
    }
}

// Known XSS and mutation-XSS vectors: no script, handler or javascript: survives.
TEST(SanitizeHtml, XssVectors) {
    // The vectors work in different ways: some hide a scheme behind character references (&#106;
    // is the letter j), some put markup inside elements whose content is read as raw text, and
    // some mix svg or math with HTML so that the parser changes its rules midway.
    const char* vectors[] = {
        "<img src=x onerror=alert(1)>",
        "<svg><script>alert(1)</script></svg>",
        "<svg onload=alert(1)><circle></svg>",
        "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
        "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
        "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
        "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">",
        "<a href=\"&#106;avascript:alert(1)\">x</a>",
        "<a href=\" javascript:alert(1)\">x</a>",
        "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
        "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
        "<object data=\"javascript:alert(1)\"></object>",
        "<body onload=alert(1)>",
        "<details open ontoggle=alert(1)>",
        "<img src=\"x\" style=\"x:expression(alert(1))\">",
        "<xmp><img src=x onerror=alert(1)></xmp>",
        "<textarea><img src=x onerror=alert(1)></textarea>",
        "<title><img src=x onerror=alert(1)></title>",
        "<noembed><img src=x onerror=alert(1)></noembed>",
        "<template><img src=x onerror=alert(1)></template>",
        "<!--<img src=x onerror=alert(1)>-->",
        "<![CDATA[<img src=x onerror=alert(1)>]]>",
        "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
        "<base href=\"javascript:alert(1)//\">",
        "<a href=\"vbscript:msgbox(1)\">x</a>",
        "<isindex action=javascript:alert(1) type=image>",
        "<table><td background=\"javascript:alert(1)\">",
        "<div style=\"background:url(&#106;avascript:alert(1))\">",
        "<scr<script>ipt>alert(1)</script>",
        "<<img src=x onerror=alert(1)//<",
        "<a href=javascript&colon;alert(1)>x</a>",
    };
    for (const char* vector : vectors) {
        SCOPED_TRACE(vector);
        const std::string out = clean(vector);
        // Lower-casing first lets one search cover every spelling. The cast to unsigned char is
        // needed because std::tolower is undefined for negative values, which bytes above 127 can
        // be where char is signed.
        const std::string lowered = [&] {
            std::string s = out;
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        }();
        // The searches leave out the closing '>' so that a tag with attributes is found too.
        // Escaped text cannot match, as its '<' is written as "&lt;".
        EXPECT_EQ(lowered.find("<script"), std::string::npos) << out;
        EXPECT_EQ(lowered.find("<iframe"), std::string::npos) << out;
        EXPECT_EQ(lowered.find("<svg"), std::string::npos) << out;
        EXPECT_EQ(lowered.find("<style"), std::string::npos) << out;
        // Escaped text may spell a handler; a tag may not carry one.
        EXPECT_FALSE(has_event_handler(lowered)) << out;
        // Searched for in the whole output, so the word may not turn up even in visible text.
        EXPECT_EQ(lowered.find("javascript:"), std::string::npos) << out;
        EXPECT_EQ(lowered.find("vbscript:"), std::string::npos) << out;
        // Mutation vectors rely on output that parses into a different tree the next time. Output
        // that passes through unchanged is read back as it was written.
        EXPECT_EQ(clean(out), out) << "not idempotent";
    }
}

// The inputs are markup that the parser has to rearrange: a link inside a link, text directly
// inside a table, crossed b and i, and a block inside a button or paragraph. Only stability is
// asserted, so the first result may change as long as a second pass keeps it.
TEST(SanitizeHtml, SanitisingTwiceChangesNothing) {
    const char* inputs[] = {
        "<p><button><div>x</div></button></p>",
        "<table><tfoot><tr><td>f</td></tr></tfoot>text<tr><td>c</td></tr></table>",
        "<p>a<p>b<ul><li>one<li>two</ul>",
        "<a href=x><a href=y>nested</a></a>",
        "<b><i>mis</b>nested</i>",
        "<select><option>o</option></select><h1><h2>h</h2></h1>",
        "<center><font face=x><div>d</div></font></center>&nbsp;",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const std::string once = clean(input);
        EXPECT_EQ(clean(once), once);
    }
}

}  // namespace
}  // namespace mail_core::mime
