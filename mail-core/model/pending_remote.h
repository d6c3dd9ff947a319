// Queued server operations that move or delete messages, as pending_remote
// keeps them until they have run: the operation with the UIDVALIDITY of each
// folder it acts in, and its messages; with the text form of the operation.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/message.h"
#include "result.h"

namespace mail_core::model {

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
    // Folder id → that folder's UIDVALIDITY when the job was made ("uidValidity",
    // written only when there is one): UIDs name messages only within one
    // UIDVALIDITY, so a job never acts on the UIDs of a recreated folder. Rows
    // written before the key existed read as an empty map.
    std::map<std::string, std::uint32_t> uid_validity = {};
    bool operator==(const PendingRemoteOp&) const = default;
};

// The op text, or "序列化失败：{}".
Result<std::string> encode_pending_remote_op(const PendingRemoteOp& op);
// Keys in any order, unknown keys skipped; the strict reader's error text on failure.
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

}  // namespace mail_core::model
