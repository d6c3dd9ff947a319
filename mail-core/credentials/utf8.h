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

}  // namespace mail_core::credentials
