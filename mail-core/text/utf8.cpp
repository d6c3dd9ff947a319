/*
 * Validates, decodes and encodes UTF-8, and converts to and from UTF-16. One scanner decides at
 * each position whether a sequence is well formed and, if not, how many bytes to skip; validation
 * and decoding both step through the text with it, so they agree on what is bad. Encoding goes
 * through a single append function that both the UTF-32 and UTF-16 paths share. Decoding never
 * fails but substitutes U+FFFD, whereas UTF-16 input with an unpaired surrogate is refused.
 */
#include "text/utf8.h"

namespace mail_core::text {

namespace {

// The length of the well-formed sequence at `i`, or 0 when the bytes there are
// ill-formed; `*bad` is then the length of the maximal ill-formed prefix (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t* bad) {
    auto c = static_cast<unsigned char>(s[i]);
    *bad = 1;
    if (c < 0x80) return 1;
    std::size_t len;
    // Bounds for the second byte alone; later ones may be anything from 80 to BF. E0 needs A0 or
    // more and F0 needs 90 or more to exclude overlong forms, ED stops at 9F before the
    // surrogates, and F4 stops at 8F to end at U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // A continuation byte, C0 or C1 (which could only begin overlong forms), or F5 and above:
        // one bad byte.
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        // For E2 82 at the end of the text, `*bad` is already 2, so the pair becomes one
        // replacement.
        if (i + k >= s.size()) return 0;
        auto b = static_cast<unsigned char>(s[i + k]);
        unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // The offending byte is not counted in `*bad`: it is examined afresh as the possible start
        // of the next sequence.
        if (b < l || b > h) return 0;
        *bad = k + 1;
    }
    return len;
}

}  // namespace

bool is_valid_utf8_without_fffe_ffff(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        const std::size_t len = sequence_at(s, i, &bad);
        if (len == 0) return false;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (len == 3 && s[i] == '\xEF' && s[i + 1] == '\xBF' &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)
            return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        std::size_t len = sequence_at(s, i, &bad);
        if (len) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

std::u32string utf8_decode(std::string_view s) {
    std::u32string out;
    // Enough for any input, since each code point uses up at least one byte.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        std::size_t len = sequence_at(s, i, &bad);
        if (!len) {
            out.push_back(0xFFFD);
            i += bad;
            continue;
        }
        auto byte = [&](std::size_t k) {
            return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]));
        };
        // Masks off the length bits of the first byte; each later byte adds six bits. E4 BD A0
        // gives 4, then 0x13D, then 0x4F60.
        char32_t c = len == 1   ? byte(0)
                     : len == 2 ? (byte(0) & 0x1F)
                     : len == 3 ? (byte(0) & 0x0F)
                                : (byte(0) & 0x07);
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte(k) & 0x3F);
        out.push_back(c);
        i += len;
    }
    return out;
}

// Checks nothing: `c` must be a code point up to U+10FFFF and no surrogate, or the output is not
// valid UTF-8. U+00E9 becomes C3 A9.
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

std::string utf8_encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) utf8_append(out, c);
    return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char32_t c : utf8_decode(s)) {
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // U+1F4E7 leaves 0xF4E7: the upper ten bits, 0x3D, give D83D and the lower ten, 0xE7,
            // give DCE7.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // A low surrogate met here has no high one before it, because a proper pair is consumed
        // whole below.
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return std::nullopt;
            // The increment steps over the low surrogate, so the loop does not meet it again.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        utf8_append(out, c);
    }
    return out;
}

// `i` must be less than `s.size()`, as the first byte is read without a check.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    std::size_t bad = 0;
    return sequence_at(s, i, &bad);
}

std::size_t utf8_sequence_at(std::string_view s, std::size_t i, char32_t* cp) {
    std::size_t len = utf8_sequence_length(s, i);
    // `*cp` is left untouched when the length is 0, so callers must look at the length first.
    if (len) *cp = utf8_decode(s.substr(i, len))[0];
    return len;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        std::size_t len = sequence_at(s, i, &bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace mail_core::text
