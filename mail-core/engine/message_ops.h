// Flag changes and moves of messages the user selected: the local store changes
// first and the interface is told at once; the server follows through the
// account's remote-operation queue, which puts the rows back if it fails.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/block_list.h"
#include "store/folders.h"

namespace mail_core::engine {

// Account id → the selected ids of that account's stored messages, in selection
// order; missing messages are left out. "没有选中邮件" when none is stored. A
// store call: run it on the blocking pool.
Result<std::map<std::string, std::vector<std::string>>> load_selected_messages(
    Engine& engine, const std::vector<std::string>& ids);

// Sets the messages' seen flag in the store, emits Changed per account and queues
// one "\Seen" job per account. With `report_changed` the job announces the
// folders again when it has run; `on_done` goes with the first job. Missing
// messages are skipped. A store call: run it on the blocking pool.
Result<void> set_seen_and_queue(Engine& engine, const std::vector<std::string>& ids, bool seen,
                                bool report_changed, RemoteDone on_done);

// Marks the messages read or unread locally, emits Changed per account and
// queues one "\Seen" job per account (not persisted). Missing messages are
// skipped; an empty selection does nothing.
runtime::awaitable<Result<void>> set_seen_flags(std::shared_ptr<Engine> engine,
                                                std::vector<std::string> ids, bool seen);

// The same for the starred state: the "\Flagged" flag.
runtime::awaitable<Result<void>> set_flagged_flags(std::shared_ptr<Engine> engine,
                                                   std::vector<std::string> ids, bool flagged);

// Moves the messages to the account's folder with `role` (else `fallback`,
// "Junk" or "Trash"): persists the move, removes the local rows, emits Changed
// and queues the job, account by account.
runtime::awaitable<Result<void>> move_to_role_folder(std::shared_ptr<Engine> engine,
                                                     std::vector<std::string> ids,
                                                     store::FolderRole role, std::string fallback);

// One blocked message handed to record_blocked_moves: the rule that matched it.
struct BlockCandidate {
    std::string rule_id;
    store::StoredMessage message;
};

// The completion callback of a block-senders move: logs each candidate the job
// applied (one per Message-ID) and counts a hit for its rule, so the block log
// lists only mail that really left the folder. `destination` is none when the
// mail is deleted rather than moved.
RemoteDone record_blocked_moves(std::shared_ptr<Engine> engine, std::string account_id,
                                std::vector<BlockCandidate> candidates,
                                std::optional<std::string> destination, store::BlockAction action);

// Account id → its folder ids, sorted and without repeats, as Changed events.
void emit_changed_folders(Engine& engine,
                          const std::map<std::string, std::vector<std::string>>& changed);

// Persists `op` for `messages`, deletes their local rows, announces the folders
// and queues the jobs with `on_done`. The persisted jobs are taken back when the
// local delete fails. A store call: run it on the blocking pool.
Result<void> move_locally_and_queue(Engine& engine, std::vector<store::StoredMessage> messages,
                                    const RemoteOp& op, RemoteDone on_done);

}  // namespace mail_core::engine
