/*
 * Offers two families of text helpers. The Unicode ones convert UTF-8 to ICU strings or code
 * points and back, except trim_unicode_white_space, which works on the bytes in place; the ASCII
 * ones compare bytes and need no decoding. Functions that return a string_view point into the
 * caller's text, which must outlive the result.
 */
#include "text/case.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "text/utf8.h"

namespace mail_core::text {

namespace {

// ICU counts length in 32 bits, so the input must stay below 2 GiB. Ill-formed bytes become U+FFFD
// here, and the case functions return them that way.
icu::UnicodeString from_utf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lower_root(std::string_view utf8) {
    auto u = from_utf8(utf8);
    u.toLower(icu::Locale::getRoot());
    return to_utf8(u);
}

std::string to_upper_root(std::string_view utf8) {
    auto u = from_utf8(utf8);
    u.toUpper(icu::Locale::getRoot());
    return to_utf8(u);
}

bool is_unicode_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string trim_unicode(std::string_view utf8) {
    std::u32string u = utf8_decode(utf8);
    std::size_t b = 0, e = u.size();
    while (b < e && is_unicode_space(u[b])) ++b;
    while (e > b && is_unicode_space(u[e - 1])) --e;
    return utf8_encode(std::u32string_view(u).substr(b, e - b));
}

std::string_view trim_unicode_white_space(std::string_view s) {
    // Leading: step over white-space sequences from the front.
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t c = 0;
        std::size_t len = utf8_sequence_at(s, begin, &c);
        if (len == 0 || !is_unicode_space(c)) break;
        begin += len;
    }
    // Trailing: a sequence ends where the next one starts, so walk back to the
    // lead byte of the last sequence and test it.
    std::size_t end = s.size();
    while (end > begin) {
        // Steps back over at most three continuation bytes and never into the part already
        // trimmed. For "a" followed by U+3000 (E3 80 80), end is 4 and lead goes 3, 2, 1; the
        // sequence is 3 bytes long, so end becomes 1.
        std::size_t lead = end - 1;
        while (lead > begin && end - lead < 4 &&
               (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
            --lead;
        char32_t c = 0;
        std::size_t len = utf8_sequence_at(s, lead, &c);
        // The length must reach exactly to end. In "a", space, 0x80 the walk stops at the space,
        // whose length 1 is not 2, so the stray byte and the space before it are kept.
        if (len != end - lead || !is_unicode_space(c)) break;
        end = lead;
    }
    return s.substr(begin, end - begin);
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Lowering ASCII never changes the length, so texts of different sizes cannot match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string_view trim_ascii(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

}  // namespace mail_core::text
