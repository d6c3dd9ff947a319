// Splitting a raw RFC 5322 message into its plain-text body, HTML body and
// attachments, and naming the files and directories its attachments are kept in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GMimeObject GMimeObject;  // <gmime/gmime-object.h>

namespace mail_core::mime {

struct ParsedAttachment {
    std::string filename;   // already passed through sanitize_attachment_name; never empty
    std::string mime_type;  // "type/subtype", never empty
    std::string
        content;  // body bytes with the transfer encoding undone; empty when not in the raw bytes
    std::optional<std::string> content_id;  // without angle brackets
    std::uint64_t index = 0;                // position in ParsedMessage::attachments
    bool is_inline = false;                 // shown inside the body rather than offered as a file
};

struct ParsedMessage {
    std::vector<ParsedAttachment> attachments;
    std::optional<std::string> text;  // UTF-8
    std::optional<std::string> html;  // UTF-8
};

// Never fails: bytes the MIME parser rejects give the empty result.
ParsedMessage parse_message(std::string_view raw);

namespace detail {
// The text of a message whose top part (its header fields all on it, as the
// parser's part construction leaves them) the parser built from `raw`:
// parse_message(raw).text, without collecting attachments or rendering the HTML
// form. Shared with parse_fetched (headers.cpp).
std::optional<std::string> body_text(GMimeObject* top, std::string_view raw);
}  // namespace detail

// 16 lower-case hex digits of SipHash-1-3 (key 0) over the id's bytes and 0xFF.
std::string attachment_dir_name(std::string_view message_id);

// A safe, non-empty file name for an attachment at `position` (counted from 0).
std::string sanitize_attachment_name(std::string_view name, std::uint64_t position);

}  // namespace mail_core::mime
