// Mail being written and mail waiting to be sent: the Draft with its attached
// files and the ids of a draft kept on this machine, the OutboxItem that carries
// a draft through its sending states, and their JSON forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/json.h"
#include "model/message.h"
#include "result.h"

namespace mail_core::model {

struct DraftAttachment {
    std::string path;  // the local file
    std::string filename;
    std::int64_t size = 0;
    bool operator==(const DraftAttachment&) const = default;
};

struct Draft {
    std::optional<std::string> id;  // UUID once saved
    std::string account_id;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::string subject;
    std::string html;
    std::optional<std::string> text;
    std::vector<DraftAttachment> attachments;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> reply_to_message_id;       // marked answered after the send
    std::optional<std::string> forward_attachments_from;  // its non-inline attachments go along
    bool operator==(const Draft&) const = default;
};

// A draft kept on this machine only is shown and opened like a message under
// the id "local:{draft id}" (its thread id too); its server copy carries the
// Message-ID "{draft id}@orvanta.draft", by which the program knows it again.
inline constexpr std::string_view kLocalDraftPrefix = "local:";
inline constexpr std::string_view kDraftMessageIdSuffix = "@orvanta.draft";
std::string local_draft_message_id(std::string_view draft_id);
std::string local_draft_message_id_header(std::string_view draft_id);
// The draft id of a "local:" message id, or none for any other id.
std::optional<std::string_view> local_draft_id(std::string_view message_id);

Result<std::string> encode_draft(const Draft& draft);  // or "序列化失败：{}"
Result<Draft> decode_draft(std::string_view text);     // the reader's error text

// Only pending, sending and failed are stored; sent and cancelled exist only in
// the reports made after the row is gone.
enum class OutboxStatus { pending, sending, failed, sent, cancelled };

struct OutboxItem {
    std::string id;  // UUID
    Draft draft;
    std::int64_t send_at = 0;  // ms; due from then on
    OutboxStatus status = OutboxStatus::pending;
    std::optional<std::string> error;  // the last failed attempt
    bool operator==(const OutboxItem&) const = default;
};

Result<std::string> encode_outbox_item(const OutboxItem& item);  // or "序列化失败：{}"
Result<OutboxItem> decode_outbox_item(std::string_view text);    // the reader's error text

}  // namespace mail_core::model

namespace mail_core::model::json {

template <>
struct JsonRecord<DraftAttachment> {
    static inline const auto fields = std::tuple{
        required("path", &DraftAttachment::path),
        required("filename", &DraftAttachment::filename),
        required("size", &DraftAttachment::size),
    };
};

template <>
struct JsonRecord<Draft> {
    static inline const auto fields = std::tuple{
        omittable("id", &Draft::id),
        required("accountId", &Draft::account_id),
        with_default("to", &Draft::to),
        with_default("cc", &Draft::cc),
        with_default("bcc", &Draft::bcc),
        with_default("subject", &Draft::subject),
        with_default("html", &Draft::html),
        nullable("text", &Draft::text),
        with_default("attachments", &Draft::attachments),
        nullable("inReplyTo", &Draft::in_reply_to),
        with_default("references", &Draft::references),
        nullable("replyToMessageId", &Draft::reply_to_message_id),
        nullable("forwardAttachmentsFrom", &Draft::forward_attachments_from),
    };
};

template <>
struct JsonEnum<OutboxStatus> {
    static constexpr std::array names{
        std::pair{OutboxStatus::pending, std::string_view("pending")},
        std::pair{OutboxStatus::sending, std::string_view("sending")},
        std::pair{OutboxStatus::failed, std::string_view("failed")},
        std::pair{OutboxStatus::sent, std::string_view("sent")},
        std::pair{OutboxStatus::cancelled, std::string_view("cancelled")}};
};

template <>
struct JsonRecord<OutboxItem> {
    static inline const auto fields = std::tuple{
        required("id", &OutboxItem::id),          required("draft", &OutboxItem::draft),
        required("sendAt", &OutboxItem::send_at), required("status", &OutboxItem::status),
        omittable("error", &OutboxItem::error),
    };
};

}  // namespace mail_core::model::json
