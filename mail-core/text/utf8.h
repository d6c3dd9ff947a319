// UTF-8 for every module, with one policy for bad bytes: each maximal ill-formed
// subpart (the longest prefix of a well-formed sequence that the bytes begin, or
// one byte) becomes one U+FFFD, as the Unicode Standard and the WHATWG Encoding
// Standard decode. So "\xE2\x82A" reads as U+FFFD, 'A'.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mail_core::text {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view s);
// The same, also refusing the noncharacters U+FFFE and U+FFFF: the texts in
// which SQLite's own UTF-8 reader (LIKE, unicode()) reads every character
// as itself, since it reads those two, like surrogates, as U+FFFD.
bool is_valid_utf8_without_fffe_ffff(std::string_view s);
// `s` with every ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// Decodes `s` as utf8_lossy does.
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);
void utf8_append(std::string& out, char32_t c);
// `s` as UTF-16 code units (a surrogate pair above U+FFFF), decoded as
// utf8_lossy does.
std::u16string utf8_to_utf16(std::string_view s);
// The UTF-8 form of UTF-16 code units; nothing when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);
// The length of the well-formed sequence that starts at byte `i` of `s`, or 0 when
// the bytes there are ill-formed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
// The same; `*cp` is then the sequence's code point.
std::size_t utf8_sequence_at(std::string_view s, std::size_t i, char32_t* cp);

}  // namespace mail_core::text
