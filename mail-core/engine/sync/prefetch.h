// Bodies downloaded in the background: the prefetch of the newest Inbox mail on
// the connection that just synchronised the Inbox, and the body fill, a task
// with a connection of its own that works through an account's messages
// without a body in short bounded runs (at most one run per account at a time).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/core/engine.h"
#include "engine/core/running_ids.h"
#include "imap/session.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

// The prefetch looks back this far from the wall clock, and takes at most this many.
inline constexpr std::int64_t kPrefetchWindowMs = 259'200'000;
inline constexpr std::int64_t kPrefetchCount = 10;
// A fill run stops after this many failures in a row.
inline constexpr int kFillFailuresInARow = 3;

// Ids of the accounts whose body fill task exists; process-wide.
class BodyFillAccounts : public RunningIds {
  public:
    static BodyFillAccounts& process_wide();
};

// Downloads the bodies of the folder's newest messages of the last three days
// on `session`; stops at the first failure. Absorbs every failure.
runtime::awaitable<void> prefetch_recent_bodies(std::shared_ptr<Engine> engine,
                                                imap::ImapSession& session, std::string account_id,
                                                std::string folder_path);

// One run of the body fill for an account, on a connection of its own. Removes
// the account from BodyFillAccounts when it ends, on every path.
runtime::awaitable<void> fill_missing_bodies(std::shared_ptr<Engine> engine,
                                             std::string account_id);

// After a sync round: starts a fill task for the account when messages without
// a body remain and no fill of the account runs. True when a task was started.
runtime::awaitable<bool> start_body_fill(std::shared_ptr<Engine> engine, std::string account_id);

}  // namespace mail_core::engine
