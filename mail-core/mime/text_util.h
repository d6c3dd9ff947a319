// Text helpers of the message-format module: the shared UTF-8, white space and
// case helpers of text/ under the names this module uses, and charset decoding.
#pragma once

#include <string>
#include <string_view>

#include "text/case.h"
#include "text/utf8.h"

namespace mail_core::mime {

// How html_escape treats the characters beyond & < > and the double quote.
struct HtmlEscape {
    bool apostrophe = true;    // ' as "&#39;"
    bool line_breaks = false;  // a line feed as "<br>"
};

// Replaces & < > and " by their character references, and the apostrophe and line
// feeds as `how` says; every other byte is copied.
std::string html_escape(std::string_view text, HtmlEscape how = {});

namespace detail {

using text::ascii_lower;
using text::is_unicode_space;
using text::to_lower_root;
using text::trim_ascii;
using text::trim_unicode;
using text::utf8_append;
using text::utf8_decode;
using text::utf8_encode;
// Header texts end up in stored records, which hold UTF-8 only: the text itself
// when it is valid UTF-8, else with each ill-formed subpart as U+FFFD.
using text::utf8_lossy;

// Turns text of any charset label into valid UTF-8: the declared charset when it
// converts cleanly, else UTF-8 when the bytes are valid UTF-8, else GB18030, else
// UTF-8 with U+FFFD replacements.
std::string decode_charset(std::string_view bytes, const char* declared);

// The text without the angle brackets at either end (of either kind, any number),
// as Message-ID and Content-ID values are written.
std::string strip_angles(std::string_view s);

}  // namespace detail
}  // namespace mail_core::mime
