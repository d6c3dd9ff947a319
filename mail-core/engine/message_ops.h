// Flag changes and moves of messages the user selected: the local store changes
// first and the interface is told at once; the server follows through the
// account's remote-operation queue, which puts the rows back if it fails.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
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

// Marks the messages read or unread locally, emits Changed per account and
// queues one "\Seen" job per account (not persisted). Missing messages are
// skipped; an empty selection does nothing. With `applied`, every account's job
// adds the ids the server changed to it once it has run.
runtime::awaitable<Result<void>> set_seen_flags(std::shared_ptr<Engine> engine,
                                                std::vector<std::string> ids, bool seen,
                                                std::shared_ptr<AppliedSet> applied = nullptr);

// The same for the starred state: the "\Flagged" flag.
runtime::awaitable<Result<void>> set_flagged_flags(std::shared_ptr<Engine> engine,
                                                   std::vector<std::string> ids, bool flagged);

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

// Pins or unpins the stored messages (missing ones skipped), with a Changed
// event per message; pins are this program's own and never reach the server.
runtime::awaitable<Result<void>> set_pinned(std::shared_ptr<Engine> engine,
                                            std::vector<std::string> ids, bool pinned);

// Snoozes the messages until `until` (any time is stored as given: one already
// past ends at the next snooze check), with a Changed event per message.
runtime::awaitable<Result<void>> snooze(std::shared_ptr<Engine> engine,
                                        std::vector<std::string> ids, std::int64_t until);

// Takes the snooze off the messages, without events.
runtime::awaitable<Result<void>> unsnooze(std::shared_ptr<Engine> engine,
                                          std::vector<std::string> ids);

// Local drafts ("local:" ids) are deleted at once; messages already in a trash
// folder are deleted for good, every other one goes to its account's trash.
runtime::awaitable<Result<void>> trash_messages(std::shared_ptr<Engine> engine,
                                                std::vector<std::string> ids);

// Moves the messages to their account's junk folder.
runtime::awaitable<Result<void>> mark_spam(std::shared_ptr<Engine> engine,
                                           std::vector<std::string> ids);

// Moves the messages to the stored folder `folder_id`, which must belong to
// their account. Errors: "目标文件夹不存在", "不能把其他账号的邮件移动到这个文件夹",
// "没有选中邮件".
runtime::awaitable<Result<void>> move_messages(std::shared_ptr<Engine> engine,
                                               std::vector<std::string> ids, std::string folder_id);

// Marks every unread message of the view read; the number marked.
runtime::awaitable<Result<std::int64_t>> mark_all_read(std::shared_ptr<Engine> engine,
                                                       search::MailboxRef mailbox,
                                                       std::optional<std::string> search_text);

}  // namespace mail_core::engine
