// Organising the user's mail: flags, pins, snoozes and moves of selected
// messages, archiving (a selection or by date, with undo), and the account's
// folders. The local store changes first and the interface is told at once; the
// server follows through the account's remote-operation queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/folder.h"
#include "result.h"
#include "runtime/runtime.h"
#include "search/mailbox.h"

namespace mail_core::engine {

class Engine;
struct AppliedSet;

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

struct ArchiveResult {
    std::optional<std::string> undo_token;
    std::int64_t moved = 0;
    bool operator==(const ArchiveResult&) const = default;
};

// How long an organising call waits for the server's part. `queued`: it answers
// once the local store has changed and the server's jobs are queued (the
// window, which shows the change at once). `server_done`: it also waits until
// the queue of each account of the messages has finished every job queued so
// far, one account after the other in account-id order, so a move the server
// refused has put its rows back before the answer (the tool, which exits once
// it answers).
enum class ServerWait { queued, server_done };

// The whole archive of a selection: the archive folder of each account, the
// undo rows, then the moves through the queue; answers with the undo token
// (none when nothing moved) and the number moved, after `wait`. Errors:
// "没有选中邮件", "账号不存在", the archive-folder and store texts.
runtime::awaitable<Result<ArchiveResult>> archive_selection(std::shared_ptr<Engine> engine,
                                                            std::vector<std::string> ids,
                                                            ServerWait wait = ServerWait::queued);

// The same for every stored message dated in [after, before) (either may be
// absent), outside the archive folders, optionally leaving pinned ones alone.
struct ArchiveByDate {
    search::MailboxRef mailbox;
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> after;
    bool skip_pinned = false;
};
runtime::awaitable<Result<ArchiveResult>> archive_by_date(std::shared_ptr<Engine> engine,
                                                          ArchiveByDate range);

// How many messages archive_by_date would move now, and how many pinned ones
// it leaves alone (0 unless `skip_pinned`). The store calls run on the blocking
// pool, so the caller's thread never waits for the store's lock.
struct ArchiveCount {
    std::int64_t count = 0;
    std::int64_t skipped_pinned = 0;
};
runtime::awaitable<Result<ArchiveCount>> count_by_date(std::shared_ptr<Engine> engine,
                                                       ArchiveByDate range);

// Moves the messages of the token back to their folders on the server, found by
// Message-ID, within the undo window.
runtime::awaitable<Result<void>> undo_archive_move(std::shared_ptr<Engine> engine,
                                                   std::string token);

// The stored folders of the account, or of every account.
runtime::awaitable<Result<std::vector<model::Folder>>> list_folders(
    std::shared_ptr<Engine> engine, std::optional<std::string> account_id);

// A new folder named `name` (trimmed) on the account's server, stored at once
// and announced. Errors: "请输入文件夹名称", the refused-character text,
// "找不到这个账号，可能已被删除", "已经有叫「{}」的文件夹了", create_server_folder's.
runtime::awaitable<Result<model::Folder>> create_folder(std::shared_ptr<Engine> engine,
                                                        std::string account_id, std::string name);

// The stored folder of the account whose path is `text` exactly, else the
// first (in store order) whose path reads `text` once decoded from modified
// UTF-7: a path typed as the user sees it ("项目") finds "&mHl27g-". A store call.
Result<std::optional<model::Folder>> find_folder_as_typed(Engine& engine,
                                                          std::string_view account_id,
                                                          std::string_view text);

// set_seen_flags, then the wait of ServerWait::server_done; the number of the
// given ids (repeats counted) whose message the server changed: one its job
// could not change is reported as an OpFailed event instead.
runtime::awaitable<Result<std::int64_t>> set_seen_and_wait(std::shared_ptr<Engine> engine,
                                                           std::vector<std::string> ids, bool seen);

}  // namespace mail_core::engine
