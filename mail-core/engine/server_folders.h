// Talking to an account's own server outside its sync loop: opening a session
// for one account, telling a lost connection from a refused command, and
// creating (and subscribing) a folder on the server.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"
#include "imap/session.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/accounts.h"

namespace mail_core::engine {

// Connects and logs in to the account's IMAP server with `credential`, the
// engine's trust anchors and IMAP time limits.
runtime::awaitable<Result<imap::ImapSession>> connect_account(const Engine& engine,
                                                              const store::Account& account,
                                                              imap::LoginCredential credential);

// The account's credential, then connect_account. Errors: the credential's or
// the IMAP layer's text.
runtime::awaitable<Result<imap::ImapSession>> open_account_session(std::shared_ptr<Engine> engine,
                                                                   store::Account account);

// Creates and subscribes `path` (already in modified UTF-7) on the account's
// server unless the store or the server has it, then wakes the account so the
// folder reaches the store with its next round. A folder already stored needs
// no connection. Errors: the store's, credential or IMAP text, or
// "在 {} 里创建文件夹失败：{}" when CREATE is refused.
runtime::awaitable<Result<void>> create_server_folder(std::shared_ptr<Engine> engine,
                                                      store::Account account, std::string path);

}  // namespace mail_core::engine
