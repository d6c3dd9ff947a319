// The records that describe a stored message: list data (MessageSummary),
// reader data (DetailExtra), attachments, addresses, and a messages row
// (StoredMessage). Their JSON forms live in store/message_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mail_core::store {

struct Address {
    std::optional<std::string> name;
    std::string email;
    bool operator==(const Address&) const = default;
};

struct Attachment {
    std::string id;  // index among the message's attachments, or "local-att-…" for drafts
    std::string filename;
    std::string mime_type;
    std::int64_t size = 0;
    bool is_inline = false;  // JSON key "inline"
    std::optional<std::string> content_id;
    bool operator==(const Attachment&) const = default;
};

struct MessageSummary {
    std::string id;
    std::string account_id;
    std::string folder_id;
    std::string thread_id;
    std::string subject;
    Address from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::int64_t date = 0;
    std::string snippet;
    bool seen = false;
    bool flagged = false;
    bool pinned = false;
    bool answered = false;
    bool has_attachments = false;
    std::optional<std::int64_t> snooze_until;
    std::int64_t thread_count = 1;
    bool operator==(const MessageSummary&) const = default;
};

struct DetailExtra {
    std::vector<Address> reply_to;
    std::vector<Address> from_all;
    std::vector<Address> sender;
    std::vector<Address> bcc;
    std::optional<std::string> message_id_header;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> text;
    bool has_remote_images = false;
    std::vector<Attachment> attachments;
    bool partial = false;
    bool operator==(const DetailExtra&) const = default;
};

// A messages row as the store reads and writes it.
struct StoredMessage {
    MessageSummary summary;
    std::uint32_t uid = 0;  // placeholders of sent mail have the high bit set
    DetailExtra extra;
    std::optional<std::string> body_raw;  // HTML body for display, once downloaded
    bool operator==(const StoredMessage&) const = default;
};

// UIDs at or above this mark local placeholders of sent mail, never server state.
inline constexpr std::uint32_t kPlaceholderUidBase = 2147483648u;

}  // namespace mail_core::store
