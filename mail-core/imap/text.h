// Unicode helpers of the IMAP client (ICU, root locale: results never depend on
// the process locale).
#pragma once

#include <string>
#include <string_view>

namespace mail_core::imap {

std::string unicode_upper(std::string_view utf8);
std::string unicode_lower(std::string_view utf8);
// Removes Unicode white space at both ends.
std::string unicode_trim(std::string_view utf8);
std::string ascii_lower(std::string_view s);

}  // namespace mail_core::imap
