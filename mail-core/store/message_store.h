// Store operations on stored messages and their full-text rows: writing a message,
// reading it back, deleting, and the lists the engine and commands need (missing
// bodies, threads, due snoozes, sent placeholders, Message-ID lookups).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/message.h"
#include "result.h"
#include "store/folders.h"
#include "store/store.h"

namespace mail_core::store {

// Ids of messages whose body download failed during this program run, so that the
// background body fill does not hand them out again. Nothing removes ids.
class BodyFetchFailures {
  public:
    // The one set of the process, created empty on first use.
    static BodyFetchFailures& process_wide();

    void add(std::string message_id);
    std::unordered_set<std::string> snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> ids_;
};

// The most messages load_messages_missing_body hands out at once.
inline constexpr std::size_t kMissingBodyBatch = 80;

struct MissingBody {
    std::string folder_id;
    std::uint32_t uid = 0;
    std::string message_id;
    bool operator==(const MissingBody&) const = default;
};

struct DueSnooze {
    std::string message_id;
    std::string folder_id;
    std::uint32_t uid = 0;
    std::string account_id;
    bool operator==(const DueSnooze&) const = default;
};

struct SentPlaceholder {
    std::string message_id;
    std::string subject;
    std::int64_t date = 0;
    bool operator==(const SentPlaceholder&) const = default;
};

struct MessageLocation {
    std::string account_id;
    std::string folder_id;
    bool operator==(const MessageLocation&) const = default;
};

// A stored message with the role of its folder. `message.body_raw` is never
// loaded here (always absent): read the message again with load_message before
// writing it back.
struct MessageWithRole {
    model::StoredMessage message;
    model::FolderRole role = model::FolderRole::other;
};

// Inserts the message or rewrites every column but id, account_id, folder_id and
// uid, and replaces its full-text row (subject and plain text), in one transaction.
Result<void> upsert_message(Store& store, const model::StoredMessage& message);

// Rewrites the message as upsert_message does, but only while a non-deleted row
// with its id is stored: the check and the write are one transaction, so a row
// moved or deleted meanwhile is never written back. True when it was written.
Result<bool> rewrite_stored_message(Store& store, const model::StoredMessage& message);

// An address seen in stored mail, counted as bump_contact counts it.
struct SeenContact {
    std::string email;
    std::optional<std::string> name;
};

// The sync state a folder is left with, as set_folder_sync_state saves it.
struct FolderSyncState {
    std::string folder_id;
    std::uint32_t uidvalidity = 0;
    std::uint32_t last_uid = 0;
};

// What one batch of fetched mail writes: message rows (each as upsert_message
// writes it), contact counts and, when given, the folder's sync state.
struct MessageBatch {
    std::vector<model::StoredMessage> messages;
    std::vector<SeenContact> contacts;
    std::optional<FolderSyncState> sync_state;
};

// Writes the whole batch in one transaction with its statements prepared once:
// all of it or, on failure, nothing.
Result<void> write_message_batch(Store& store, const MessageBatch& batch);

// The seen, flagged and answered marks of one message as its server reports them.
struct ServerFlags {
    std::uint32_t uid = 0;
    bool seen = false;
    bool flagged = false;
    bool answered = false;
};

// Sets the three marks of the folder's non-deleted rows with these UIDs where they
// differ from the stored ones, in one transaction. Nothing else of a row changes:
// its pin and snooze (which the user may set meanwhile), its text and its
// full-text row stay. Returns the number of rows written.
Result<std::size_t> refresh_message_flags(Store& store, std::string_view folder_id,
                                          const std::vector<ServerFlags>& flags);

// The non-deleted message with `id`, or none.
Result<std::optional<model::StoredMessage>> load_message(Store& store, std::string_view id);
// The message stored for a server UID in a folder, or none.
Result<std::optional<model::StoredMessage>> load_message_by_uid(Store& store,
                                                                std::string_view folder_id,
                                                                std::uint32_t uid);
// The messages stored for these server UIDs of a folder (those that exist), in
// the order of `uids`, read under one lock.
Result<std::vector<model::StoredMessage>> load_messages_by_uids(
    Store& store, std::string_view folder_id, const std::vector<std::uint32_t>& uids);

// Deletes the messages and their full-text rows, all or nothing; unknown ids are
// no error.
Result<void> delete_message_row(Store& store, const std::vector<std::string>& ids);
// Deletes every message of the folder with its full-text rows.
Result<void> clear_folder_messages(Store& store, std::string_view folder_id);

// Every non-deleted message of the account (all accounts when none) in a folder
// that has a row, leaving out disabled accounts, with the folder's role. Bodies
// are not loaded (see MessageWithRole).
Result<std::vector<MessageWithRole>> load_all_messages_with_role(
    Store& store, std::optional<std::string_view> account_id);

// Up to kMissingBodyBatch messages of the account without a stored body, newest
// first, leaving out Trash folders and the ids in `failures`.
Result<std::vector<MissingBody>> load_messages_missing_body(Store& store,
                                                            std::string_view account_id);
Result<std::vector<MissingBody>> load_messages_missing_body(Store& store,
                                                            std::string_view account_id,
                                                            const BodyFetchFailures& failures);

// (uid, id) of the folder's messages without a body dated at or after
// `earliest_date`, newest first, at most `limit`.
Result<std::vector<UidId>> load_recent_missing_body_uids(Store& store, std::string_view folder_id,
                                                         std::int64_t earliest_date,
                                                         std::int64_t limit);

// Ids of the thread's messages, oldest first (any account).
Result<std::vector<std::string>> load_thread_message_ids(Store& store, std::string_view thread_id);

// Messages whose snooze time is at or before `now`.
Result<std::vector<DueSnooze>> load_due_snoozed_messages(Store& store, std::int64_t now);

// The folder's local placeholders of sent mail, oldest first.
Result<std::vector<SentPlaceholder>> load_sent_placeholders(Store& store,
                                                            std::string_view folder_id);
// Whether the server's copy of a sent message (same subject, date within two
// minutes either way) is stored in the folder.
Result<bool> sent_copy_exists(Store& store, std::string_view folder_id, std::string_view subject,
                              std::int64_t date);
// Whether a server copy (a UID below the placeholder range, not marked deleted)
// with this Message-ID (without angle brackets) is stored in the folder.
Result<bool> sent_copy_with_message_id_exists(Store& store, std::string_view folder_id,
                                              std::string_view message_id);

// Where messages with this Message-ID (without angle brackets) are stored,
// deleted marks and placeholders included.
Result<std::vector<MessageLocation>> find_message_locations_by_message_id(
    Store& store, std::string_view message_id_header);

}  // namespace mail_core::store
