// Running one Run job of the remote-operation queue on the account's server: a
// connection of its own, one SELECT per folder, the flag change, move or
// deletion by UID, logout and a wake-up. It never changes the local store.
#pragma once

#include <memory>

#include "engine/core/remote_job.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// Moves go to the server in chunks of this many messages.
inline constexpr std::size_t kMoveChunk = 500;

// Which messages are done, which were left alone, and the first failure. After
// SELECT the folder's UIDVALIDITY is compared with the one the job recorded
// (else the stored folder's); on a mismatch the messages are found again by
// their Message-ID. Those without one, or whose Message-ID no message or more
// than one message carries now, are left untouched on the server and fail the
// folder with a text naming them, so that their stored state is put back. A
// moved message counts as applied only when the server moved it (its COPYUID
// names it); one that is no longer in the folder is skipped.
runtime::awaitable<RemoteOutcome> run_remote_job(std::shared_ptr<Engine> engine,
                                                 const RemoteJob::Run& job);

}  // namespace mail_core::engine
