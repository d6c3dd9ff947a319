/*
 * Builds a complete HTML page for one message from its header fields and body. Header values are
 * first formatted as plain text, then escaped, then joined into the markup. The HTML body is the
 * exception: it goes in as it stands, so it has to be sanitised before it gets here.
 */
#include "mime/export_page.h"

#include <cstdio>
#include <ctime>

namespace mail_core::mime {

namespace {

constexpr std::string_view kStyle =
    "body{margin:0;padding:32px 40px;font:14px/1.6 -apple-system,BlinkMacSystemFont,\"PingFang "
    "SC\",sans-serif;"
    "color:#1b1d22;background:#fff}h1{font-size:20px;margin:0 0 "
    "12px}table.meta{border-collapse:collapse;"
    "font-size:13px;color:#4a4f5a;margin-bottom:20px}table.meta th{text-align:left;padding:2px "
    "16px 2px 0;"
    "font-weight:500;color:#8a9099;vertical-align:top}table.meta td{padding:2px 0}hr{border:0;"
    "border-top:1px solid #e8e9ea;margin:0 0 20px}img{max-width:100%;height:auto}";

std::string format_address(const model::Address& a) {
    if (a.name && !a.name->empty()) return *a.name + " <" + a.email + ">";
    return a.email;
}

// Years the date library of the stored records can represent.
constexpr long long kMaxYear = 262143;

std::string local_date(std::int64_t millis) {
    std::int64_t seconds = millis / 1000;
    // Division truncates toward zero, so negative times with a remainder need one second less:
    // -1500 ms gives -1, then -2. Otherwise moments just before the epoch would land in the wrong
    // minute.
    if (millis % 1000 < 0) --seconds;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return {};
    // Widened before the addition, as tm_year + 1900 could overflow an int for extreme dates.
    const long long year = static_cast<long long>(tm.tm_year) + 1900;
    // Dates outside the range give an empty text, which leaves the Date cell blank.
    if (year > kMaxYear || year < -kMaxYear) return {};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d %02d:%02d", year, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min);
    return buffer;
}

}  // namespace

std::string format_address_list(const std::vector<model::Address>& addresses) {
    std::string out;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) out += ", ";
        out += format_address(addresses[i]);
    }
    return out;
}

std::string render_export_html(const ExportMessage& m) {
    // Escaped once here and used in both the title and the heading.
    const std::string subject =
        html_escape(m.subject.empty() ? std::string("(no subject)") : m.subject);
    const std::string from = html_escape(format_address(m.from));
    const std::string to = html_escape(format_address_list(m.to));
    const std::string cc_row =
        m.cc.empty()
            ? std::string()
            : "<tr><th>Cc</th><td>" + html_escape(format_address_list(m.cc)) + "</td></tr>";
    const std::string date = html_escape(local_date(m.date));
    std::string body;
    // Display HTML that is present but empty leaves the body empty; the plain text is used only
    // when there is no display HTML at all.
    if (m.display_html && !m.display_html->empty())
        body = *m.display_html;
    else if (!m.display_html && m.text)
        body =
            "<pre style=\"white-space:pre-wrap;font:inherit\">" + html_escape(*m.text) + "</pre>";

    std::string page;
    page += "<!DOCTYPE html>\n";
    page += "<html><head><meta charset=\"utf-8\">\n";
    // Blocks every load except data: and cid: images. Inline styles must stay allowed, or the
    // style block below and style attributes would stop working.
    page +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data: "
        "cid:; "
        "style-src 'unsafe-inline'\">\n";
    page += "<title>" + subject + "</title>\n";
    page += "<style>";
    page += kStyle;
    page += "</style>\n";
    page += "</head><body>\n";
    page += "<h1>" + subject + "</h1>\n";
    page += "<table class=\"meta\">\n";
    page += "<tr><th>From</th><td>" + from + "</td></tr>\n";
    page += "<tr><th>To</th><td>" + to + "</td></tr>\n";
    page += cc_row + "<tr><th>Date</th><td>" + date + "</td></tr>\n";
    page += "</table>\n";
    page += "<hr>\n";
    page += "<main>" + body + "</main>\n";
    page += "</body></html>\n";
    return page;
}

}  // namespace mail_core::mime
