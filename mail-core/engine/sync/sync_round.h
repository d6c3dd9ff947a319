// One synchronisation round of an account: credential, login, folder list,
// pruning of folders the server no longer has, every selectable folder (Inbox
// first, with the prefetch of its newest bodies), logout, and the account's
// status with the Changed and Blocked events.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/core/engine.h"
#include "imap/session.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/accounts.h"

namespace mail_core::engine {

// Whether a folder's sync error makes the round log in again before the next
// folder: a time-out, a lost or closed connection, or an IMAP error (a refusal
// or an answer that could not be read leaves the session in doubt). A store
// error does not.
bool round_should_reconnect(const Error& error);

// One round for the account, as its loop runs it. Errors: the store's, the
// credential's or the IMAP layer's text, "账号不存在", "账号已删除",
// "部分文件夹同步失败：{}", or the folder-list refusal below. The round sets
// the status "syncing" once it has the credential, "ok" (with lastSyncAt) when
// it succeeds, and "error" with its text on every failure.
runtime::awaitable<Result<void>> sync_account_round(std::shared_ptr<Engine> engine,
                                                    std::string account_id);

// The same round for a caller outside the loop (the command-line tool's
// synchronise command): no wake-ups, no Inbox watch.
runtime::awaitable<Result<void>> run_sync_round(std::shared_ptr<Engine> engine,
                                                model::Account account);

// A folder listing that is empty or names no Inbox is not trusted: the round
// ends with this error and keeps every stored folder.
inline constexpr std::string_view kNoInboxListedText =
    "服务器返回的文件夹列表为空或没有收件箱，本轮未同步，本地文件夹保持不变";

}  // namespace mail_core::engine
