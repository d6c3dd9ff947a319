// Unicode case mapping and white space through ICU in the root locale, so results
// never depend on the process locale, and the ASCII-only helpers beside them.
#pragma once

#include <string>
#include <string_view>

namespace mail_core::text {

// Full Unicode case mapping (ß → "SS", İ → "i̇").
std::string to_lower_root(std::string_view utf8);
std::string to_upper_root(std::string_view utf8);
// The Unicode White_Space property (U+3000 and U+00A0 included).
bool is_unicode_space(char32_t c);
// Removes Unicode white space at both ends.
std::string trim_unicode(std::string_view utf8);
// The same trim as a view into `s`, leaving every other byte as it is:
// ill-formed bytes are not white space and are not replaced.
std::string_view trim_unicode_white_space(std::string_view s);

// A–Z only; every other byte is kept.
std::string ascii_lower(std::string_view s);
char ascii_lower(char c);
bool ascii_iequals(std::string_view a, std::string_view b);
// Removes space, tab, CR, LF, FF and VT at both ends.
std::string_view trim_ascii(std::string_view s);

}  // namespace mail_core::text
