#include "credentials/utf8.h"

namespace mail_core::credentials {

namespace {

// The length of the well-formed sequence at `i`, or 0 when the bytes there are
// ill-formed; `*bad` is then the length of the maximal ill-formed prefix (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t* bad) {
    auto c = static_cast<unsigned char>(s[i]);
    *bad = 1;
    if (c < 0x80) return 1;
    std::size_t len;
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
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return 0;
        auto b = static_cast<unsigned char>(s[i + k]);
        unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        *bad = k + 1;
    }
    return len;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point of the well-formed sequence of `len` bytes at `p`.
char32_t decode(const char* p, std::size_t len) {
    auto b = [p](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(p[k])); };
    if (len == 1) return b(0);
    char32_t c = b(0) & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (b(k) & 0x3F);
    return c;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view s) {
    // Leading: step over white-space sequences from the front.
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t bad = 0;
        std::size_t len = sequence_at(s, begin, &bad);
        if (len == 0 || !is_white_space(decode(s.data() + begin, len))) break;
        begin += len;
    }
    // Trailing: a sequence ends where the next one starts, so walk back to the
    // lead byte of the last sequence and test it.
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t lead = end - 1;
        while (lead > begin && end - lead < 4 &&
               (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
            --lead;
        std::size_t bad = 0;
        std::size_t len = sequence_at(s, lead, &bad);
        if (len != end - lead || !is_white_space(decode(s.data() + lead, len))) break;
        end = lead;
    }
    return s.substr(begin, end - begin);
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

}  // namespace mail_core::credentials
