// Flag changes and moves of messages the user selected: the local store changes
// first and the interface is told at once; the server follows through the
// account's remote-operation queue, which puts the rows back if it fails.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/organising.h"
#include "engine/core/engine.h"
#include "model/folder.h"
#include "result.h"
#include "runtime/runtime.h"
#include "search/mailbox.h"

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

// Moves the messages to the account's folder with `role` (trash or junk; else
// the role's fallback folder): persists the move, removes the local rows, emits
// Changed and queues the job, account by account.
runtime::awaitable<Result<void>> move_to_role_folder(std::shared_ptr<Engine> engine,
                                                     std::vector<std::string> ids,
                                                     model::FolderRole role);

// Account id → its folder ids, sorted and without repeats, as Changed events.
void emit_changed_folders(Engine& engine,
                          const std::map<std::string, std::vector<std::string>>& changed);

// Persists `op` for `messages`, deletes their local rows, announces the folders
// and queues the jobs with `on_done`. The persisted jobs are taken back when the
// local delete fails. A store call: run it on the blocking pool.
Result<void> move_locally_and_queue(Engine& engine, std::vector<model::StoredMessage> messages,
                                    const RemoteOp& op, RemoteDone on_done);

}  // namespace mail_core::engine
