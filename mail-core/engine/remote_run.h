// Running one Run job of the remote-operation queue on the account's server: a
// connection of its own, one SELECT per folder, the flag change, move or
// deletion by UID, logout and a wake-up. It never changes the local store.
#pragma once

#include <memory>

#include "engine/remote_job.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// Moves go to the server in chunks of this many messages.
inline constexpr std::size_t kMoveChunk = 500;

// Which messages are done, which were left alone, and the first failure. After
// SELECT the folder's UIDVALIDITY is compared with the one the job recorded
// (else the stored folder's); on a mismatch the messages are found again by
// their Message-ID, and those without one, or whose Message-ID more than one
// message carries, are left untouched.
runtime::awaitable<RemoteOutcome> run_remote_job(std::shared_ptr<Engine> engine,
                                                 const RemoteJob::Run& job);

}  // namespace mail_core::engine
