// An account's folders outside its sync loop: opening a session for one
// account, making sure of a folder on the server (created and subscribed), the
// rules of a folder name the user types, the stored folders, and a new folder
// made on the server and stored at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/organising.h"
#include "engine/core/engine.h"
#include "imap/session.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/accounts.h"

namespace mail_core::engine {

// Connects and logs in to the account's IMAP server with `credential`, the
// engine's trust anchors and IMAP time limits.
runtime::awaitable<Result<imap::ImapSession>> connect_account(const Engine& engine,
                                                              const model::Account& account,
                                                              model::LoginCredential credential);

// The account's credential, then connect_account. Errors: the credential's or
// the IMAP layer's text.
runtime::awaitable<Result<imap::ImapSession>> open_account_session(std::shared_ptr<Engine> engine,
                                                                   model::Account account);

// Creates and subscribes `path` (already in modified UTF-7) on the account's
// server unless the store or the server has it, then wakes the account so the
// folder reaches the store with its next round. A folder already stored needs
// no connection. Errors: the store's, credential or IMAP text, or
// "在 {} 里创建文件夹失败：{}" when CREATE is refused.
runtime::awaitable<Result<void>> create_server_folder(std::shared_ptr<Engine> engine,
                                                      model::Account account, std::string path);

// CREATE of `path` and SUBSCRIBE (its outcome ignored), on an open session. A
// refused CREATE of a folder the server has already is no failure; otherwise
// the refusal is the error, with the server's text.
runtime::awaitable<Result<void>> ensure_server_folder(imap::ImapSession& session, std::string path);

// The folder the engine makes by a default name when the account has none with
// the role ("Sent", "Trash", "Junk", "&X1JoYw-"): `name` among the account's own
// folders (under the server's personal namespace, e.g. "INBOX.Sent"), made as
// ensure_server_folder makes it. Its server path, or the error of the namespace
// lookup or of the CREATE.
runtime::awaitable<Result<std::string>> ensure_default_folder(imap::ImapSession& session,
                                                              std::string_view name);

inline constexpr std::string_view kFolderNameCharsText = "文件夹名称不能包含 / \\ * % \" 等字符";

// The quotation mark, "%", "*", "/", the backslash, C0 controls and U+007F..U+009F.
bool folder_name_has_refused_char(std::string_view name);

// True when a folder has `path` exactly, or a name (trimmed) equal to `name` with
// ASCII letters compared without case.
bool folder_name_taken(const std::vector<model::Folder>& folders, std::string_view path,
                       std::string_view name);

// The stored folder of the account whose path is `text` exactly, else the
// first (in store order) whose path reads `text` once decoded from modified
// UTF-7: a path typed as the user sees it ("项目") finds "&mHl27g-". A store call.
Result<std::optional<model::Folder>> find_folder_by_path_as_typed(store::Store& store,
                                                                  std::string_view account_id,
                                                                  std::string_view text);

}  // namespace mail_core::engine
