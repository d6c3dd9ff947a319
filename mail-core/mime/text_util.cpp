#include "mime/text_util.h"

#include <glib.h>
#include <gmime/gmime.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstring>

#include "mime/gmime_env.h"

namespace mail_core::mime::detail {

std::u32string utf8_decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, min = 0x10000;
        }
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char c = byte(i + k);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

void utf8_append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8_encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) utf8_append(out, c);
    return out;
}

std::string valid_utf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::string(text);
    return utf8_encode(utf8_decode(text));
}

bool is_unicode_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string trim_unicode(std::string_view text) {
    std::u32string u = utf8_decode(text);
    std::size_t b = 0, e = u.size();
    while (b < e && is_unicode_space(u[b])) ++b;
    while (e > b && is_unicode_space(u[e - 1])) --e;
    return utf8_encode(std::u32string_view(u).substr(b, e - b));
}

std::string_view trim_ascii(std::string_view text) {
    const char* ws = " \t\r\n\f\v";
    auto b = text.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = text.find_last_not_of(ws);
    return text.substr(b, e - b + 1);
}

std::string to_lower_root(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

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
    out.assign(converted, written);
    g_free(converted);
    return g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr);
}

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

std::string decode_charset(std::string_view bytes, const char* declared) {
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

}  // namespace mail_core::mime::detail
