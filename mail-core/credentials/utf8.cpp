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

}  // namespace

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
