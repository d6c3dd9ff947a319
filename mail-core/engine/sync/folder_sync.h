// Bringing one server folder in step with the store, on a session that is
// already logged in: the folder row, SELECT, the resume cursor (with a full
// reset when UIDVALIDITY changed), new mail in batches of 25, the one-time
// backfill of older mail, the block list and inbox rules on new Inbox mail,
// vanished mail, the flag refresh of the newest messages, the saved sync state
// and the NewMail event.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "imap/mailboxes.h"
#include "imap/session.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

// Paths of an account's selectable listed folders, and each role's first path.
using FolderPathSet = std::set<std::string>;
using FolderRoleMap = std::map<model::FolderRole, std::string>;

// The flag refresh covers this many of the highest stored UIDs.
inline constexpr std::size_t kFlagRefreshWindow = 500;
// Unseen Inbox mail younger than this raises NewMail.
inline constexpr std::int64_t kNewMailAgeMs = 21'600'000;

// The work list, path set and role map of a folder listing: selectable folders
// only, the Inbox first, each role mapped to its first folder.
struct FolderPlan {
    std::vector<imap::ListedMailbox> work;
    FolderPathSet paths;
    FolderRoleMap roles;
};
FolderPlan plan_folders(const std::vector<imap::ListedMailbox>& listed);

// Synchronises `folder` on `session` (left selected on it). Appends the folder
// id to `changed` when it completes. Answers the number of Inbox messages the
// block list took out, or an error text (the store's or the IMAP layer's).
runtime::awaitable<Result<std::uint64_t>> sync_folder(
    std::shared_ptr<Engine> engine, imap::ImapSession& session, std::string account_id,
    imap::ListedMailbox folder, std::vector<std::string>& changed, const FolderPathSet& paths,
    const FolderRoleMap& roles);

}  // namespace mail_core::engine
