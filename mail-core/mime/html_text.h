// Conversion between plain text and HTML for message bodies that lack one form.
#pragma once

#include <string>
#include <string_view>

namespace mail_core::mime {

// Escapes &, <, > and " and turns each line feed into <br>, wrapped in <div>…</div>.
std::string plain_text_to_html(std::string_view text);

// The text content of the HTML: every element removed with its content kept,
// script and style removed with their content, comments dropped, character
// references decoded once and no-break spaces made plain spaces. No line breaks
// are inserted where elements were.
std::string html_to_plain_text(std::string_view html);

namespace detail {
// Readable plain-text rendering of an HTML body (line breaks at block elements),
// used where a message has only an HTML body.
std::string render_html_as_text(std::string_view html);
// HTML rendering of a plain-text body: escaped, <br> per line feed, wrapped in
// <html><body>…</body></html>.
std::string render_text_as_html(std::string_view text);
}  // namespace detail

}  // namespace mail_core::mime
