/*
 * Pins, byte for byte, the page that render_export_html builds from an ExportMessage, and checks
 * html_escape and format_address_list on their own. The expected pages are put together from
 * kHead, a title, kStyleLine and the body, so a change to the page's fixed parts must be made here
 * too. Dates are shown in local time, so each test that renders a page first sets the zone with
 * ScopedTimeZone. The rendering tests start from sample() and change only the fields they are
 * about.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "mime/export_page.h"

namespace mail_core::mime {
namespace {

// Sets TZ for the whole process until the end of the scope, so no other thread should be reading
// the environment or local time meanwhile.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        if (old) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps its own parsed copy of TZ, so the restored value needs tzset as
        // well.
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

// Ends just before the title, the first part that depends on the message; kStyleLine carries on
// after it.
const std::string kHead =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data: "
    "cid:; style-src "
    "'unsafe-inline'\">\n";
const std::string kStyleLine =
    "<style>body{margin:0;padding:32px 40px;font:14px/1.6 "
    "-apple-system,BlinkMacSystemFont,\"PingFang "
    "SC\",sans-serif;color:#1b1d22;background:#fff}h1{font-size:20px;margin:0 0 "
    "12px}table.meta{border-collapse:collapse;font-size:13px;color:#4a4f5a;margin-bottom:20px}"
    "table.meta "
    "th{text-align:left;padding:2px 16px 2px "
    "0;font-weight:500;color:#8a9099;vertical-align:top}table.meta "
    "td{padding:2px 0}hr{border:0;border-top:1px solid #e8e9ea;margin:0 0 "
    "20px}img{max-width:100%;height:auto}</style>\n";

ExportMessage sample() {
    ExportMessage m;
    m.subject = "Q3 <plan> & budget";
    m.from = {"Li Wei", "li@example.com"};
    m.to = {{"Ann", "ann@example.com"}, {std::nullopt, "bob@example.com"}};
    m.date = 1751335200000;  // 2025-07-01 02:00:00 UTC
    m.text = "line 1\nline <2>";
    return m;
}

TEST(ExportPage, GoldenInUtc) {
    ScopedTimeZone zone("UTC");
    const std::string expected =
        kHead + "<title>Q3 &lt;plan&gt; &amp; budget</title>\n" + kStyleLine +
        "</head><body>\n"
        "<h1>Q3 &lt;plan&gt; &amp; budget</h1>\n"
        "<table class=\"meta\">\n"
        "<tr><th>From</th><td>Li Wei &lt;li@example.com&gt;</td></tr>\n"
        "<tr><th>To</th><td>Ann &lt;ann@example.com&gt;, bob@example.com</td></tr>\n"
        "<tr><th>Date</th><td>2025-07-01 02:00</td></tr>\n"
        "</table>\n"
        "<hr>\n"
        "<main><pre style=\"white-space:pre-wrap;font:inherit\">line 1\nline &lt;2&gt;</pre>"
        "</main>\n"
        "</body></html>\n";
    EXPECT_EQ(render_export_html(sample()), expected);
}

TEST(ExportPage, GoldenInShanghaiWithCcAndHtml) {
    ScopedTimeZone zone("Asia/Shanghai");
    ExportMessage m = sample();
    m.subject = "";
    m.from = {std::nullopt, "li@example.com"};
    // An empty name is treated like an absent one: the bare address, with no angle brackets.
    m.cc = {{"", "cc@example.com"}};
    // This is 02:00:45.999 UTC, 10:00 in Shanghai: the minute is cut, not rounded up to 10:01.
    m.date = 1751335245999;  // seconds never appear
    // Goes into the page unescaped and wins over the text that sample() also sets.
    m.display_html = "<p>Hi <b>there</b></p>";
    const std::string expected =
        kHead + "<title>(no subject)</title>\n" + kStyleLine +
        "</head><body>\n"
        "<h1>(no subject)</h1>\n"
        "<table class=\"meta\">\n"
        "<tr><th>From</th><td>li@example.com</td></tr>\n"
        "<tr><th>To</th><td>Ann &lt;ann@example.com&gt;, bob@example.com</td></tr>\n"
        "<tr><th>Cc</th><td>cc@example.com</td></tr><tr><th>Date</th><td>2025-07-01 "
        "10:00</td></tr>\n"
        "</table>\n"
        "<hr>\n"
        "<main><p>Hi <b>there</b></p></main>\n"
        "</body></html>\n";
    EXPECT_EQ(render_export_html(m), expected);
}

TEST(ExportPage, BodyChoice) {
    ScopedTimeZone zone("UTC");
    ExportMessage m = sample();
    // Present but empty still counts as an HTML body, so the text is not used in its place.
    m.display_html = "";
    EXPECT_NE(render_export_html(m).find("<main></main>"), std::string::npos);
    m.display_html.reset();
    m.text.reset();
    EXPECT_NE(render_export_html(m).find("<main></main>"), std::string::npos);
    // Only an empty subject becomes "(no subject)"; blanks are kept as they are.
    m.subject = "  ";
    EXPECT_NE(render_export_html(m).find("<h1>  </h1>"), std::string::npos);
    m.date = INT64_MAX;
    EXPECT_NE(render_export_html(m).find("<tr><th>Date</th><td></td></tr>"), std::string::npos);
}

TEST(ExportPage, EscapeAndAddressList) {
    EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    EXPECT_EQ(format_address_list({}), "");
    EXPECT_EQ(format_address_list({{"A", "a@x"}, {"", "b@x"}, {std::nullopt, "c@x"}}),
              "A <a@x>, b@x, c@x");
}

}  // namespace
}  // namespace mail_core::mime
