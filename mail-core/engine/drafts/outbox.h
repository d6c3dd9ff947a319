// The outbox worker: every tick (or when the outbox notifier fires) it claims
// the due pending items one at a time, hands each to the engine's sender and
// records the outcome, reporting every change of an item with an Outbox event.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/runtime.h"
#include "store/outbox.h"

namespace mail_core::engine {

class Engine;

// The items due at `now` (pending, sendAt <= now), in the order given.
std::vector<model::OutboxItem> due_outbox_items(std::vector<model::OutboxItem> items,
                                                std::int64_t now);

// One pass over the outbox at the engine's current time.
runtime::awaitable<void> run_outbox_pass(std::shared_ptr<Engine> engine);

runtime::awaitable<void> run_outbox_worker(std::shared_ptr<Engine> engine);

}  // namespace mail_core::engine
