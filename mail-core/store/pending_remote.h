// Queued server operations that move or delete messages, kept in pending_remote
// until they have run so that an exit does not lose them, and the text form of
// the operation as the table holds it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.h"
#include "store/records.h"
#include "store/store.h"

namespace mail_core::store {

// The operation of a queued job, as stored in the `op` column: compact JSON
// with its keys in alphabetical order.
struct PendingRemoteOp {
    enum class Fallback { junk /* "Junk" */, trash /* "Trash" */ };
    // Move to the account's junk folder or trash: {"fallback":"Trash","kind":"role"}.
    struct Role {
        Fallback fallback = Fallback::trash;
        bool operator==(const Role&) const = default;
    };
    // Move to the folder with this server path: {"kind":"path","path":"…"}.
    struct Path {
        std::string path;
        bool operator==(const Path&) const = default;
    };
    // Remove for good: {"kind":"expunge"}.
    struct Expunge {
        bool operator==(const Expunge&) const = default;
    };
    std::variant<Role, Path, Expunge> value;
    bool operator==(const PendingRemoteOp&) const = default;
};

Result<std::string> encode_pending_remote_op(const PendingRemoteOp& op);  // or "序列化失败：{}"
// Keys in any order, unknown keys skipped; the reader's error text on failure.
Result<PendingRemoteOp> decode_pending_remote_op(std::string_view text);

// One message of a job.
struct PendingRemoteMessage {
    std::uint32_t uid = 0;  // IMAP UID in the message's folder (summary.folder_id)
    MessageSummary summary;
    DetailExtra extra;
    bool operator==(const PendingRemoteMessage&) const = default;
};

struct PendingRemoteJob {
    std::string job_id;
    std::string account_id;
    std::string op;                              // the operation text as stored
    std::vector<PendingRemoteMessage> messages;  // in their order in the job
    bool operator==(const PendingRemoteJob&) const = default;
};

// Stores the job, one row per message, in one transaction: all or nothing.
Result<void> insert_pending_remote_job(Store& store, std::string_view job_id,
                                       std::string_view account_id, std::string_view op,
                                       const std::vector<PendingRemoteMessage>& messages,
                                       std::int64_t at);
Result<void> delete_pending_remote_job(Store& store, std::string_view job_id);
// UIDs of the account's queued messages in one folder. UIDs are only unique
// within a folder, so this is the set to test a folder's messages against.
Result<std::set<std::uint32_t>> load_pending_remote_uids_in_folder(Store& store,
                                                                   std::string_view account_id,
                                                                   std::string_view folder_id);
// UIDs of every queued message of the account, whatever its folder.
Result<std::set<std::uint32_t>> load_pending_remote_uids(Store& store, std::string_view account_id);
// Every stored job, in the order stored, each with its messages in order.
Result<std::vector<PendingRemoteJob>> load_pending_remote_rows(Store& store);

}  // namespace mail_core::store
