// The selection behind every message list: the mailbox selector sent by the
// interface (MailboxRef) and the list query around it (ListQuery), with their
// JSON forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/folder.h"
#include "model/json.h"
#include "result.h"

namespace mail_core::search {

// The folders with a role, of one account or of all (`account_id` absent).
struct RoleMailbox {
    std::optional<std::string> account_id;
    model::FolderRole role = model::FolderRole::inbox;
    bool operator==(const RoleMailbox&) const = default;
};
struct FolderMailbox {
    std::string folder_id;
    bool operator==(const FolderMailbox&) const = default;
};
struct PinnedMailbox {
    std::optional<std::string> account_id;
    bool operator==(const PinnedMailbox&) const = default;
};
struct EverythingMailbox {
    std::optional<std::string> account_id;
    bool operator==(const EverythingMailbox&) const = default;
};
struct SnoozedMailbox {
    bool operator==(const SnoozedMailbox&) const = default;
};
struct FlaggedMailbox {
    bool operator==(const FlaggedMailbox&) const = default;
};
// Scheduled sends live in the outbox; in messages this selects nothing.
struct ScheduledMailbox {
    bool operator==(const ScheduledMailbox&) const = default;
};

// Tagged by "kind" in JSON: "role", "folder", "pinned", "everything", "snoozed",
// "flagged", "scheduled".
using MailboxRef = std::variant<RoleMailbox, FolderMailbox, PinnedMailbox, EverythingMailbox,
                                SnoozedMailbox, FlaggedMailbox, ScheduledMailbox>;

// The "kind" texts in the order of MailboxRef's alternatives.
inline constexpr std::array<std::string_view, std::variant_size_v<MailboxRef>> kMailboxKinds = {
    "role", "folder", "pinned", "everything", "snoozed", "flagged", "scheduled",
};

struct ListQuery {
    MailboxRef mailbox;
    std::optional<std::string> search;
    bool unread_only = false;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    bool threaded = false;
    bool operator==(const ListQuery&) const = default;
};

// JSON text to a record; the error is the reader's own text (no prefix).
Result<MailboxRef> decode_mailbox_ref(std::string_view text);
Result<ListQuery> decode_list_query(std::string_view text);
// Compact JSON, or "序列化失败：{}".
Result<std::string> encode_mailbox_ref(const MailboxRef& mailbox);
Result<std::string> encode_list_query(const ListQuery& query);

}  // namespace mail_core::search

namespace mail_core::model::json {

template <>
struct JsonRecord<search::RoleMailbox> {
    static inline const auto fields = std::tuple{
        omittable("accountId", &search::RoleMailbox::account_id),
        required("role", &search::RoleMailbox::role),
    };
};
template <>
struct JsonRecord<search::FolderMailbox> {
    static inline const auto fields =
        std::tuple{required("folderId", &search::FolderMailbox::folder_id)};
};
template <>
struct JsonRecord<search::PinnedMailbox> {
    static inline const auto fields =
        std::tuple{omittable("accountId", &search::PinnedMailbox::account_id)};
};
template <>
struct JsonRecord<search::EverythingMailbox> {
    static inline const auto fields =
        std::tuple{omittable("accountId", &search::EverythingMailbox::account_id)};
};

template <>
struct JsonCodec<search::MailboxRef> {
    static Json write(const search::MailboxRef& mailbox);
    static Result<void> read(const Json& j, search::MailboxRef& out, const Path& path);
};

template <>
struct JsonRecord<search::ListQuery> {
    static inline const auto fields = std::tuple{
        required("mailbox", &search::ListQuery::mailbox),
        omittable("search", &search::ListQuery::search),
        with_default("unreadOnly", &search::ListQuery::unread_only, false),
        required("offset", &search::ListQuery::offset),
        required("limit", &search::ListQuery::limit),
        required("threaded", &search::ListQuery::threaded),
    };
};

}  // namespace mail_core::model::json
