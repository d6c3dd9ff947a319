// Drafts kept on this machine and the outbox the user sends through: saving,
// reading and deleting a draft, queueing a message with its undo-send delay or
// send time, cancelling and retrying an item, the items not yet sent, and the
// local files the user chose to attach.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/draft.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// The stored draft, or none; the store call runs on the blocking pool.
runtime::awaitable<Result<std::optional<model::Draft>>> load_draft(std::shared_ptr<Engine> engine,
                                                                   std::string draft_id);

// Deletes the draft's row on the blocking pool; Changed goes to its account's
// Drafts folder when the draft existed. A missing id is no error.
runtime::awaitable<Result<void>> discard_local_draft(std::shared_ptr<Engine> engine,
                                                     std::string draft_id);

// Stores the draft (a new id when it has none) and answers its id; Changed goes
// to its account's Drafts folder. Every attachment must be a file the outgoing
// mail may carry (see OutgoingFiles), or the save is refused.
runtime::awaitable<Result<std::string>> save_draft(std::shared_ptr<Engine> engine,
                                                   model::Draft draft);

// Records a file the user chose (in a file dialog, by dropping or pasting it, or
// on the tool's command line), so that a draft may carry it: see OutgoingFiles
// in outgoing_files.h. Names that do not resolve to an existing file are ignored.
void record_file_choice(Engine& engine, const std::filesystem::path& file);

// Queues the draft in the outbox, due at `send_at` or after the undo-send delay
// of the settings, announces the item and wakes the outbox worker. Attachments
// are checked as for save_draft.
runtime::awaitable<Result<model::OutboxItem>> queue_send(std::shared_ptr<Engine> engine,
                                                         model::Draft draft,
                                                         std::optional<std::int64_t> send_at);

// Takes a pending or failed item out of the outbox and answers its draft.
// Errors: "发件箱里找不到这封邮件", "邮件正在发送，无法撤回", "邮件已经发出，无法撤回",
// "邮件状态已变化，无法撤回".
runtime::awaitable<Result<model::Draft>> cancel_send(std::shared_ptr<Engine> engine,
                                                     std::string outbox_id);

// Puts a failed item back as due now. Errors: "发件箱里找不到这封邮件",
// "只有发送失败的邮件可以重试".
runtime::awaitable<Result<void>> retry_send(std::shared_ptr<Engine> engine, std::string outbox_id);

// Every stored item, earliest send time first.
runtime::awaitable<Result<std::vector<model::OutboxItem>>> list_outbox(
    std::shared_ptr<Engine> engine);

// The same for this run only: nothing is written to the data directory. For a
// program that is handed its files on its command line and sends at once.
void allow_file_for_this_run(Engine& engine, const std::filesystem::path& file);

// Sends the draft over its account's SMTP server now, outside the outbox, for a
// program that waits for the outcome (the command-line tool): prepare_send (its
// attachments checked as for save_draft), the SMTP exchange, then the Sent copy,
// the contacts and the reply's answered mark, and the account's queue, all
// waited for. Failures after the server took the message reach the sink as
// OpFailed events. Errors: prepare_send's and the SMTP exchange's texts.
runtime::awaitable<Result<void>> send_now(std::shared_ptr<Engine> engine, model::Draft draft);

}  // namespace mail_core::engine
