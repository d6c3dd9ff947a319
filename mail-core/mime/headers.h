// Reading a fetched header block into list data, the one-line preview of a body,
// and the key that groups messages into conversations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/message.h"

namespace mail_core::mime {

struct ParsedHeaders {
    std::string subject;
    std::vector<model::Address> from;
    std::vector<model::Address> sender;
    std::vector<model::Address> to;
    std::vector<model::Address> cc;
    std::vector<model::Address> bcc;
    std::vector<model::Address> reply_to;
    std::int64_t date = 0;                  // ms since the Unix epoch, UTC; 0 when absent
    std::optional<std::string> message_id;  // without angle brackets
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    bool operator==(const ParsedHeaders&) const = default;
};

// Never fails: a block the parser rejects gives the empty record. When a header
// occurs more than once, the last occurrence counts.
ParsedHeaders parse_header_fields(std::string_view header_bytes);

// What a folder sync reads of a fetched message, from its header block and the
// first bytes of its text.
struct FetchedParse {
    ParsedHeaders headers;  // parse_header_fields(header_bytes)
    // The body's plain text: parse_message(header_bytes + "\r\n\r\n" + text_bytes).text,
    // that is the plain-text body when there is one (even an empty one), else the
    // HTML body rendered as text, else empty.
    std::string preview;
};

// Both from one parse of the joined bytes (the header block alone is parsed
// again only in the corner case where its fields could differ), without the
// attachments and the HTML form that parse_message also builds.
FetchedParse parse_fetched(std::string_view header_bytes, std::string_view text_bytes);

// The preview text: markdown-like markup removed, words joined by single spaces,
// at most 120 characters.
std::string make_snippet(std::string_view text);

// "mid:<root id>" when the message names ids, else "subj:<subject>|<addresses>".
std::string thread_key_for(const ParsedHeaders& headers);

}  // namespace mail_core::mime
