// JSON forms of the message records of store/records.h, as stored in sum_json and
// extra_json and sent to the interface. Address and Attachment are usable as
// fields of other records (drafts, contacts) through the JsonRecord entries below.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "result.h"
#include "store/json.h"
#include "store/records.h"

namespace mail_core::store {

// Compact JSON, or "序列化失败：{}".
Result<std::string> encode_message_summary(const MessageSummary& summary);
Result<std::string> encode_detail_extra(const DetailExtra& extra);
// The reader's error text (no prefix); the store wraps it as a database error.
Result<MessageSummary> decode_message_summary(std::string_view text);
Result<DetailExtra> decode_detail_extra(std::string_view text);

}  // namespace mail_core::store

namespace mail_core::store::json {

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

}  // namespace mail_core::store::json
