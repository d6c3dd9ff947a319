// What follows a message that went out over SMTP: the copy in the account's Sent
// folder (an APPEND, unless the provider files sent mail itself), the local
// placeholder that shows the message at once, its removal once the server's copy
// has been synchronised, the contact counts, the answered mark of the message
// replied to, the removal of the draft and the wake-ups of the account.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "imap/session.h"
#include "model/draft.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/accounts.h"
#include "store/folders.h"

namespace mail_core::engine {

class Engine;

// The account's name and address as a sender.
model::Address account_sender_address(const model::Account& account);

// True when the account's provider files every message sent through its SMTP
// server into the Sent folder itself (Gmail, QQ Mail, Tencent's enterprise mail
// and NetEase's services), by IMAP host or address domain, compared exactly
// after ASCII lower-casing.
bool provider_keeps_sent_copy(const model::Account& account);

// The placeholder UID of a sent message: the low 32 bits of the same hash that
// names attachment folders, with bit 31 set, so it never collides with a server
// UID and the same Message-ID always gives the same UID.
std::uint32_t placeholder_uid(std::string_view message_id);

// The first stored folder of the account with the sent role, or none (also on a
// store failure).
Result<std::optional<model::Folder>> sent_folder_of(Engine& engine, std::string_view account_id);

// APPENDs `message` (marked \Seen) to the account's Sent folder on a connection
// of its own; with no Sent folder stored, to "Sent" among the account's own
// folders (e.g. "INBOX.Sent"), created and subscribed first. Errors: the
// connection's texts, the store's, a refused CREATE's, "IMAP 连接已关闭",
// "服务器响应超时，网络可能已断开，请稍后重试" or "IMAP 错误：{}".
runtime::awaitable<Result<void>> append_sent_copy(std::shared_ptr<Engine> engine,
                                                  model::Account account,
                                                  model::LoginCredential credential,
                                                  std::string message);

// Writes the local placeholder of a sent message into the account's Sent
// folder, unless the server's copy is already stored there (by Message-ID). Logs
// its outcome and emits Changed for the Sent folder when it wrote one. A store
// call: run it on the blocking pool.
void write_sent_placeholder(Engine& engine, const model::Account& account,
                            const model::Draft& draft, std::string_view message);

// Marks the replied message answered locally (and emits Changed for its folder),
// then queues the "\Answered" flag for the server. Failures are dropped.
void mark_replied_answered(Engine& engine, std::string_view message_id);

// Removes the folder's placeholders whose server copy is now stored (the same
// Message-ID; subject and date for a placeholder without one), with their
// attachment folders. Called at the end of each synchronisation of a Sent
// folder. A store call: run it on the blocking pool.
void reconcile_sent_placeholders(Engine& engine, std::string_view folder_id);

// "邮件已发出，但保存到「已发送」失败：{}。请到「已发送」确认" with `cause`, less
// its own trailing punctuation.
std::string sent_copy_failed_text(std::string_view cause);

// The follow-up steps of a send that need no server: the recipients counted in
// the contacts, the replied message marked answered (locally at once, on the
// server through the account's queue), the draft removed with a Changed event
// for Drafts. A store call: run it on the blocking pool.
void record_sent_locally(Engine& engine, const model::Account& account, const model::Draft& draft);

// The follow-up task of a successful send: the Sent copy and placeholder,
// contacts, the answered mark, the draft's removal and the wake-ups (twice more
// later for providers that file sent mail themselves). Reports only a failed
// APPEND, as an OpFailed event.
runtime::awaitable<void> save_sent_copy(std::shared_ptr<Engine> engine, model::Account account,
                                        model::LoginCredential credential, model::Draft draft,
                                        std::string message);

}  // namespace mail_core::engine
