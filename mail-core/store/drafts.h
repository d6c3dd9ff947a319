// Drafts: the Draft being written with its attached files, its JSON form, and
// the store operations on the drafts table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "result.h"
#include "store/json.h"
#include "store/message_json.h"
#include "store/records.h"
#include "store/store.h"

namespace mail_core::store {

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

// A drafts row.
struct StoredDraft {
    std::string id;
    Draft draft;
    std::optional<std::string> server_folder;
    std::optional<std::uint32_t> server_uid;
    std::int64_t updated_at = 0;
    bool operator==(const StoredDraft&) const = default;
};

// The answer of load_draft: the draft and where a server copy lies, if any.
struct LoadedDraft {
    Draft draft;
    std::optional<std::string> server_folder;
    std::optional<std::uint32_t> server_uid;
    bool operator==(const LoadedDraft&) const = default;
};

Result<std::string> encode_draft(const Draft& draft);  // or "序列化失败：{}"
Result<Draft> decode_draft(std::string_view text);     // the reader's error text

// Inserts the row, or replaces everything but its account_id.
Result<void> upsert_draft(Store& store, std::string_view id, std::string_view account_id,
                          const Draft& draft, const std::optional<std::string>& server_folder,
                          std::optional<std::uint32_t> server_uid, std::int64_t updated_at);
Result<std::optional<LoadedDraft>> load_draft(Store& store, std::string_view id);
// The drafts of one account, or of all, newest save first.
Result<std::vector<StoredDraft>> load_drafts(Store& store,
                                             std::optional<std::string_view> account_id);
Result<void> delete_draft_row(Store& store, std::string_view id);

}  // namespace mail_core::store

namespace mail_core::store::json {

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

}  // namespace mail_core::store::json
