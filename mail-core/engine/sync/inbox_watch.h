// The Inbox watch between two rounds: a connection of its own that selects the
// Inbox and waits in slices (IDLE where the server offers it, else a sleep),
// selecting it again after each slice. The first change, or anything the server
// pushes, synchronises the Inbox once on that connection and ends the watch.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/engine.h"
#include "imap/session.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/accounts.h"

namespace mail_core::engine {

// Watches the account's Inbox until `engine.timings.inbox_watch` has passed
// since `started_ms` (on `engine.monotonic`) or a change was handled. Errors:
// the IMAP layer's texts.
runtime::awaitable<Result<void>> watch_inbox(std::shared_ptr<Engine> engine, model::Account account,
                                             model::LoginCredential credential,
                                             std::int64_t started_ms);

}  // namespace mail_core::engine
