// Unicode helpers of the IMAP client under the names it uses: the root-locale
// case mapping and trimming of text/ (results never depend on the process locale).
#pragma once

#include <string>
#include <string_view>

#include "text/case.h"

namespace mail_core::imap {

inline std::string unicode_upper(std::string_view utf8) {
    return text::to_upper_root(utf8);
}
inline std::string unicode_lower(std::string_view utf8) {
    return text::to_lower_root(utf8);
}
// Removes Unicode white space at both ends.
inline std::string unicode_trim(std::string_view utf8) {
    return text::trim_unicode(utf8);
}
using text::ascii_lower;

}  // namespace mail_core::imap
