// The records that describe a message: list data (MessageSummary) and a page of it
// (MessagePage), reader data (DetailExtra), attachments, addresses, a messages
// row (StoredMessage) and the reader's view of it (MessageDetail), with their
// JSON forms as stored in sum_json and extra_json and sent to the interface.
// Address and Attachment are usable as fields of other records (drafts, contacts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/json.h"
#include "result.h"

namespace mail_core::model {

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

// One page of a message list: at most `limit` items from `offset`, and the number
// of all matching items (threads when the list is threaded, else messages).
struct MessagePage {
    std::vector<MessageSummary> items;
    std::int64_t total = 0;
    bool operator==(const MessagePage&) const = default;
};

// A message as the reading pane shows it: the summary, the detail fields and
// the HTML cleaned for display. Its JSON form is the summary's keys followed by
// the detail's.
struct MessageDetail {
    MessageSummary summary;
    std::vector<Address> reply_to;
    std::vector<Address> bcc;
    std::optional<std::string> message_id_header;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> html;
    std::optional<std::string> text;
    bool has_remote_images = false;
    std::vector<Attachment> attachments;
    bool operator==(const MessageDetail&) const = default;
};

// UIDs at or above this mark local placeholders of sent mail, never server state.
inline constexpr std::uint32_t kPlaceholderUidBase = 2147483648u;

// Compact JSON, or "序列化失败：{}".
Result<std::string> encode_message_summary(const MessageSummary& summary);
Result<std::string> encode_detail_extra(const DetailExtra& extra);
// The reader's error text (no prefix); the store wraps it as a database error.
Result<MessageSummary> decode_message_summary(std::string_view text);
Result<DetailExtra> decode_detail_extra(std::string_view text);

}  // namespace mail_core::model

namespace mail_core::model::json {

template <>
struct JsonRecord<Address> {
    static inline const auto fields =
        std::tuple{omittable("name", &Address::name), required("email", &Address::email)};
};

template <>
struct JsonRecord<Attachment> {
    static inline const auto fields = std::tuple{
        required("id", &Attachment::id),
        required("filename", &Attachment::filename),
        required("mimeType", &Attachment::mime_type),
        required("size", &Attachment::size),
        required("inline", &Attachment::is_inline),
        omittable("contentId", &Attachment::content_id),
    };
};

template <>
struct JsonRecord<MessageSummary> {
    static inline const auto fields = std::tuple{
        required("id", &MessageSummary::id),
        required("accountId", &MessageSummary::account_id),
        required("folderId", &MessageSummary::folder_id),
        required("threadId", &MessageSummary::thread_id),
        required("subject", &MessageSummary::subject),
        required("from", &MessageSummary::from),
        required("to", &MessageSummary::to),
        required("cc", &MessageSummary::cc),
        required("date", &MessageSummary::date),
        required("snippet", &MessageSummary::snippet),
        required("seen", &MessageSummary::seen),
        required("flagged", &MessageSummary::flagged),
        required("pinned", &MessageSummary::pinned),
        required("answered", &MessageSummary::answered),
        required("hasAttachments", &MessageSummary::has_attachments),
        omittable("snoozeUntil", &MessageSummary::snooze_until),
        required("threadCount", &MessageSummary::thread_count),
    };
};

template <>
struct JsonRecord<MessagePage> {
    static inline const auto fields = std::tuple{
        required("items", &MessagePage::items),
        required("total", &MessagePage::total),
    };
};

template <>
struct JsonRecord<MessageDetail> {
    static inline const auto fields = std::tuple{
        inlined(&MessageDetail::summary),
        required("replyTo", &MessageDetail::reply_to),
        required("bcc", &MessageDetail::bcc),
        omittable("messageIdHeader", &MessageDetail::message_id_header),
        omittable("inReplyTo", &MessageDetail::in_reply_to),
        required("references", &MessageDetail::references),
        omittable("html", &MessageDetail::html),
        omittable("text", &MessageDetail::text),
        required("hasRemoteImages", &MessageDetail::has_remote_images),
        required("attachments", &MessageDetail::attachments),
    };
};

template <>
struct JsonRecord<DetailExtra> {
    static inline const auto fields = std::tuple{
        required("replyTo", &DetailExtra::reply_to),
        with_default("fromAll", &DetailExtra::from_all),
        with_default("sender", &DetailExtra::sender),
        required("bcc", &DetailExtra::bcc),
        nullable("messageIdHeader", &DetailExtra::message_id_header),
        nullable("inReplyTo", &DetailExtra::in_reply_to),
        required("references", &DetailExtra::references),
        nullable("text", &DetailExtra::text),
        required("hasRemoteImages", &DetailExtra::has_remote_images),
        required("attachments", &DetailExtra::attachments),
        with_default("partial", &DetailExtra::partial, false),
    };
};

}  // namespace mail_core::model::json
