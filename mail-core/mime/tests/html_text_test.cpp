/*
 * Pins the two conversions between plain text and HTML as exact strings: one way escapes markup
 * and turns newlines into breaks, the other drops tags and decodes entities.
 */
#include "mime/html_text.h"

#include <gtest/gtest.h>

namespace mail_core::mime {
namespace {

TEST(PlainTextToHtml, EscapesAndBreaks) {
    EXPECT_EQ(plain_text_to_html("a<b>\n\"c\" & d"),
              "<div>a&lt;b&gt;<br>&quot;c&quot; &amp; d</div>");
    EXPECT_EQ(plain_text_to_html(""), "<div></div>");
    EXPECT_EQ(plain_text_to_html("it's\r"), "<div>it's\r</div>");
}

TEST(HtmlToPlainText, Table) {
    // Entities are decoded once: in the first row `&amp;lt;` becomes `&lt;` and is not decoded
    // again to `<`.
    const std::pair<std::string, std::string> cases[] = {
        {"<p>x &amp;lt; y</p><script>z</script>", "x &lt; y"},
        {"a&nbsp;b", "a b"},
        {"Hello<br>World", "HelloWorld"},
        {"<p>a</p><p>b</p>", "ab"},
        {"<style>p{}</style><!-- note -->t&quot;&#39;", "t\"'"},
        {"<title>T</title><b>bold</b> <i>&lt;x&gt;</i>", "Tbold <x>"},
        {"", ""},
    };
    for (const auto& [html, text] : cases) {
        SCOPED_TRACE(html);
        EXPECT_EQ(html_to_plain_text(html), text);
    }
}

}  // namespace
}  // namespace mail_core::mime
