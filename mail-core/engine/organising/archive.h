// Archiving: finding (or creating) each account's archive folder on its server,
// moving messages there through the remote-operation queue with an undo token,
// and the undo that moves them back within a minute.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/api/organising.h"
#include "engine/core/engine.h"
#include "engine/core/remote_job.h"
#include "imap/mailboxes.h"
#include "result.h"
#include "runtime/runtime.h"
#include "search/mailbox.h"
#include "store/undo.h"

namespace mail_core::engine {

// The server path archiving uses for the account: a stored or listed archive
// (or all-mail) folder, a probed hidden one, or one created and subscribed. The
// path found by probing or creating is recorded in the store.
runtime::awaitable<Result<std::string>> ensure_archive_folder(std::shared_ptr<Engine> engine,
                                                              model::Account account);
// The same for the stored account `account_id` ("账号不存在" when there is none).
runtime::awaitable<Result<std::string>> ensure_archive_folder_of(std::shared_ptr<Engine> engine,
                                                                 std::string account_id);

// Stores the archive folder's row unless a folder with the path is stored, then
// emits Changed for it. A store call.
Result<void> register_archive_folder(Engine& engine, const std::string& account_id,
                                     const std::string& path, const std::string& name);

// The paths to probe with SELECT, in order, without repeats: the base names
// under the personal namespace's prefix, the listed archive and all-mail
// folders, then the base names under each non-selectable listed parent, joined
// with the namespace's delimiter.
std::vector<std::string> archive_probe_names(const std::vector<imap::ListedMailbox>& listing,
                                             const imap::PersonalNamespace& ns = {});
// The paths to try to create, in order, without repeats, formed the same way.
std::vector<std::string> archive_create_names(const std::vector<imap::ListedMailbox>& listing,
                                              const imap::PersonalNamespace& ns = {});
// The listed selectable archive or all-mail folder to use, by preferred name.
std::optional<std::string> pick_listed_archive_folder(
    const std::vector<imap::ListedMailbox>& listing);

struct ArchiveGroup {
    std::vector<std::string> message_ids;
    std::string archive_path;
};

// Moves the groups' messages to their archive paths through the queue and
// answers, after those jobs have run, with the token (none when nothing moved)
// and the number moved. Never fails.
runtime::awaitable<ArchiveResult> archive_messages(std::shared_ptr<Engine> engine,
                                                   std::vector<store::UndoMove> moves,
                                                   std::vector<ArchiveGroup> groups,
                                                   std::string token,
                                                   std::set<std::string> accounts);

// The first archive (else all-mail) folder id of every account. A store call.
Result<std::vector<std::string>> archive_folder_ids(Engine& engine);

}  // namespace mail_core::engine
