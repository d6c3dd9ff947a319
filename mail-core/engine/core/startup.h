// Start-up of the engine's background work: the recovery of what an earlier run
// left behind, one sync loop per account, the outbox worker, the snooze worker
// and the wake watcher (start_engine is in engine/api/engine.h). The
// command-line tool never calls start_engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/api/engine.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// Starts the account's sync loop as one of the engine's tasks.
void spawn_account_loop(const std::shared_ptr<Engine>& engine, const std::string& account_id);

// The gap between two wake-watcher ticks on the monotonic clock, in whole
// seconds, when it is longer than `threshold_ms` (the computer slept); none
// otherwise, also when the clock went backwards.
std::optional<std::int64_t> sleep_gap_seconds(std::int64_t previous, std::int64_t now,
                                              std::int64_t threshold_ms);

// One pass of the snooze worker: brings back the messages whose snooze time has
// come, queues the removal of \Seen on the server and emits Changed.
void wake_snoozed_messages(Engine& engine);

runtime::awaitable<void> run_snooze_worker(std::shared_ptr<Engine> engine);
runtime::awaitable<void> run_wake_watcher(std::shared_ptr<Engine> engine);

}  // namespace mail_core::engine
