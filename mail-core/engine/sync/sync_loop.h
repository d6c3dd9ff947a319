// One account's sync loop: the task that runs the account's rounds and Inbox
// watch and waits for its wake-ups. start_engine and the adding of an account
// start it through spawn_account_loop.
#pragma once

#include <memory>
#include <string>

#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// The loop of `account_id`, until the account can no longer be read (deleted,
// or a store error) or the engine shuts down.
runtime::awaitable<void> run_account_loop(std::shared_ptr<Engine> engine, std::string account_id);

}  // namespace mail_core::engine
