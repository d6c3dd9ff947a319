/*
 * Changes case and trims UTF-8 text by converting it to ICU's UTF-16 strings and back. Malformed
 * UTF-8 does not survive the round trip: ICU replaces it with U+FFFD.
 */
#include "imap/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace mail_core::imap {

namespace {
icu::UnicodeString from_utf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string to_utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}
}  // namespace

std::string unicode_upper(std::string_view utf8) {
    auto u = from_utf8(utf8);
    u.toUpper(icu::Locale::getRoot());
    return to_utf8(u);
}

std::string unicode_lower(std::string_view utf8) {
    auto u = from_utf8(utf8);
    u.toLower(icu::Locale::getRoot());
    return to_utf8(u);
}

std::string unicode_trim(std::string_view utf8) {
    auto u = from_utf8(utf8);
    int32_t start = 0;
    int32_t end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        // Steps by whole code points, so a surrogate pair is never cut in half.
        int32_t prev = u.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(u.char32At(prev))) break;
        end = prev;
    }
    return to_utf8(u.tempSubStringBetween(start, end));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        // Bytes of multi-byte UTF-8 characters fall outside A to Z and stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace mail_core::imap
