// Small text helpers of the message-format module: lenient UTF-8 decoding and
// encoding, Unicode white space, and root-locale lower-casing through ICU.
#pragma once

#include <string>
#include <string_view>

namespace mail_core::mime::detail {

// Decodes UTF-8; every invalid sequence becomes U+FFFD.
std::u32string utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view text);
void utf8_append(std::string& out, char32_t c);
// The text itself when it is valid UTF-8, else decoded as above. Header texts
// end up in stored records, which hold UTF-8 only.
std::string valid_utf8(std::string_view text);

// Unicode White_Space property (the same set as the ICU property).
bool is_unicode_space(char32_t c);
std::string trim_unicode(std::string_view text);
std::string_view trim_ascii(std::string_view text);

// Full Unicode lower-casing in the root locale, independent of the process locale.
std::string to_lower_root(std::string_view text);
std::string ascii_lower(std::string_view text);

// Turns text of any charset label into valid UTF-8: the declared charset when it
// converts cleanly, else UTF-8 when the bytes are valid UTF-8, else GB18030, else
// UTF-8 with U+FFFD replacements.
std::string decode_charset(std::string_view bytes, const char* declared);

}  // namespace mail_core::mime::detail
