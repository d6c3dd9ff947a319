/*
 * Escapes text for HTML and turns mail bytes of uncertain charset into UTF-8. Decoding goes
 * through a series of attempts, each tried only when the earlier ones failed, and ends with one
 * that replaces bad bytes instead of failing.
 */
#include "mime/text_util.h"

#include <glib.h>
#include <gmime/gmime.h>

#include <cstring>

#include "mime/gmime_env.h"

namespace mail_core::mime {

// Working byte by byte is correct for UTF-8, since the bytes of a multi-byte character are all
// above 127 and never equal one of the cases.
std::string html_escape(std::string_view text, HtmlEscape how) {
    std::string out;
    // Reserves an eighth more than the input, 112 bytes for 100, so text with few escapes seldom
    // needs to grow.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                if (how.apostrophe)
                    out += "&#39;";
                else
                    out.push_back(c);
                break;
            case '\n':
                if (how.line_breaks)
                    out += "<br>";
                else
                    out.push_back(c);
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace mail_core::mime

namespace mail_core::mime::detail {

namespace {

// Strict conversion: fails on any byte sequence the charset does not define.
bool convert_strict(std::string_view bytes, const char* charset, std::string& out) {
    const char* iconv_name = g_mime_charset_iconv_name(charset);
    if (iconv_name == nullptr) return false;
    GError* error = nullptr;
    gsize written = 0;
    gchar* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                 iconv_name, nullptr, &written, &error);
    if (converted == nullptr) {
        if (error) g_error_free(error);
        return false;
    }
    // Uses the reported length because the converted text may contain zero bytes. On a false
    // result from the last line, out has already been overwritten.
    out.assign(converted, written);
    g_free(converted);
    return g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr);
}

// ASCII is a subset of UTF-8, so these labels need no conversion and the validity check alone
// decides.
bool is_utf8_label(std::string_view charset) {
    std::string c = ascii_lower(charset);
    return c == "utf-8" || c == "utf8" || c == "us-ascii" || c == "ascii";
}

// Labels that name a subset of GB18030: decode with the superset, since senders
// often label GBK text as gb2312.
bool is_gb_label(std::string_view charset) {
    std::string c = ascii_lower(charset);
    return c == "gb2312" || c == "gbk" || c == "x-gbk" || c == "cp936" || c == "euc-cn" ||
           c == "gb_2312-80";
}

}  // namespace

// For example, the bytes D6 D0 labelled gb2312 are converted as GB18030 to "中". Without a label
// they are not valid UTF-8 and reach the same result through the GB18030 fallback.
std::string decode_charset(std::string_view bytes, const char* declared) {
    // Comes first because the conversions below look up charset names through GMime.
    ensure_gmime();
    const bool valid_utf8 =
        g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    std::string out;
    if (declared != nullptr && *declared != '\0' && !is_utf8_label(declared)) {
        const char* charset = is_gb_label(declared) ? "gb18030" : declared;
        if (convert_strict(bytes, charset, out)) return out;
    }
    if (valid_utf8) return std::string(bytes);
    if (convert_strict(bytes, "gb18030", out)) return out;
    return utf8_encode(utf8_decode(bytes));
}

// Brackets inside the text stay, and text made up of brackets alone gives an empty string, because
// the second loop stops at b.
std::string strip_angles(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == '<' || s[b] == '>')) ++b;
    while (e > b && (s[e - 1] == '<' || s[e - 1] == '>')) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace mail_core::mime::detail
