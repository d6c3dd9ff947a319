// Splitting a raw RFC 5322 message into its plain-text body, HTML body and
// attachments, and naming the files and directories its attachments are kept in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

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

// The keyed hash that names attachment folders: SipHash-1-3 with the all-zero
// key over `bytes`, as a 64-bit number, or none when the MAC cannot be had.
using SipHash13 = std::function<std::optional<std::uint64_t>(std::string_view bytes)>;
// OpenSSL's SipHash MAC; none when its provider does not offer it.
std::optional<std::uint64_t> openssl_siphash13(std::string_view bytes);

inline constexpr std::string_view kNoAttachmentDirText = "无法确定附件文件夹：SipHash 不可用";

// 16 lower-case hex digits of `siphash` over the id's bytes and 0xFF. Without
// the hash the error kNoAttachmentDirText: a fixed name instead would let every
// message share one folder and open another message's files.
Result<std::string> attachment_dir_name(std::string_view message_id,
                                        const SipHash13& siphash = openssl_siphash13);

// True when `id` has the only form the engine gives a stored attachment: one
// to twenty decimal digits (its position in the message).
bool is_attachment_file_id(std::string_view id);

// The file of the stored attachment `id` in its message's folder `dir`, or none
// when the id has another form: every caller that turns an id into a path goes
// through here, since a row written by someone else could name any file the
// user can read ("../../x").
std::optional<std::filesystem::path> attachment_file_path(const std::filesystem::path& dir,
                                                          std::string_view id);

// A safe, non-empty file name for an attachment at `position` (counted from 0).
std::string sanitize_attachment_name(std::string_view name, std::uint64_t position);

}  // namespace mail_core::mime
