// UTF-8 validation for texts read from files and the keychain.
#pragma once

#include <string>
#include <string_view>

namespace mail_core::credentials {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// `s` without Unicode white space (the White_Space property: ASCII space and
// controls, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000) at both ends. Ill-formed bytes are not white space.
std::string_view trim_unicode_white_space(std::string_view s);

}  // namespace mail_core::credentials
