// The items of an account's remote-operation queue (RemoteJob, RemoteOp), what
// running one gives back (RemoteOutcome), and RemoteWorkers: the engine's map
// from account id to the queue its worker reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "model/message.h"
#include "result.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "store/folders.h"
#include "store/pending_remote.h"

namespace mail_core::engine {

// Where a move goes: the account's folder with the role (trash or junk), else
// the role's fallback folder (model::role_fallback_name, among the account's
// own folders: ensure_default_folder); or the folder with a server path.
struct MoveTarget {
    struct Role {
        model::FolderRole role = model::FolderRole::trash;
        bool operator==(const Role&) const = default;
    };
    struct Path {
        std::string path;
        bool operator==(const Path&) const = default;
    };
    std::variant<Role, Path> value;
    bool operator==(const MoveTarget&) const = default;
};

struct RemoteOp {
    // Adds (or removes) an IMAP flag such as "\Seen".
    struct Flag {
        bool add = false;
        std::string flag;
        bool operator==(const Flag&) const = default;
    };
    struct Move {
        MoveTarget target;
        bool operator==(const Move&) const = default;
    };
    // Marks the messages \Deleted and expunges them.
    struct Expunge {
        bool operator==(const Expunge&) const = default;
    };
    std::variant<Flag, Move, Expunge> value;
    bool operator==(const RemoteOp&) const = default;
};

// The persisted form of a move or deletion; none for a flag change, which is
// never persisted.
std::optional<model::PendingRemoteOp> to_pending_op(const RemoteOp& op);
// The op a persisted text stands for; a role move's persisted fallback names
// its role (junk, else trash).
RemoteOp from_pending_op(const model::PendingRemoteOp& op);

// The message ids a job changed on the server (or that needed no change), those
// it left alone, and its first failure.
struct RemoteOutcome {
    std::set<std::string> applied;
    std::set<std::string> skipped;
    std::optional<Error> error;
};

using RemoteDone = std::move_only_function<void(std::set<std::string>)>;

// The ids of messages that jobs applied, shared with their callbacks (an
// archive's, the command-line tool's marks).
struct AppliedSet {
    std::mutex mutex;
    std::set<std::string> ids;
};
// A callback that adds a job's applied ids to `set`.
RemoteDone collect_applied_ids(std::shared_ptr<AppliedSet> set);

struct RemoteJob {
    // Server changes on messages of one account.
    struct Run {
        std::vector<model::StoredMessage> messages;  // the rows before the local change
        std::optional<std::string> job_id;           // pending_remote job id when persisted
        RemoteOp op;
        // Folders to announce again when the job fails, by account id.
        std::map<std::string, std::vector<std::string>> changed_folders;
        RemoteDone on_done;  // called once with the applied ids, if set
        // UIDVALIDITY of each folder (by folder id) when the job was made. UIDs
        // name messages only within one UIDVALIDITY, so the worker compares it
        // after SELECT and never acts on the UIDs of a recreated folder.
        std::map<std::string, std::uint32_t> uidvalidity;
        // A failure is dropped: the local change stays and nothing is reported
        // (for marks that only follow the server, such as a reply's \Answered).
        bool failure_dropped = false;
    };
    // Answered when the worker reaches it, so a waiter knows that everything
    // queued before it has run.
    struct Barrier {
        runtime::OneShotSender<std::monostate> reply;
    };
    std::variant<Run, Barrier> value;
};

using RemoteQueue = runtime::UnboundedChannel<RemoteJob>;

// Account id → the queue of that account's worker. An entry is added with the
// account's first job and never removed. The mutex is held for one lookup,
// insertion or send, never across a wait.
class RemoteWorkers {
  public:
    // The account's queue, or none when it has no worker yet.
    std::shared_ptr<RemoteQueue> find(const std::string& account_id) const;

    // The account's queue; when it has none, creates it and calls `start` with it
    // (under the lock, so the worker is started exactly once).
    std::shared_ptr<RemoteQueue> get_or_start(
        const std::string& account_id,
        const std::function<void(std::shared_ptr<RemoteQueue>)>& start);

    // Closes every queue, so idle workers end (engine shutdown).
    void close_all();

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<RemoteQueue>> queues_;
};

}  // namespace mail_core::engine
