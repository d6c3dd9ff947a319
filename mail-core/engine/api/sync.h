// Syncing on the user's request, and waiting for the server to follow what was
// changed locally.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/account.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// Wakes one account's loop, or every stored account's loop when no id is given
// (a failed account list wakes nobody). Logs "立即收取：{}".
void request_sync_now(Engine& engine, std::optional<std::string_view> account_id);

// Completes once the account's worker has finished every item queued before the
// call, at once when the account has no worker.
runtime::awaitable<void> await_remote_queue_idle(Engine& engine, std::string account_id);

// One synchronisation round of the account on the caller's task, outside its
// loop (no wake-ups, no Inbox watch), then a wait for the account's queue: the
// flag jobs a round queues (its rules) are not persisted, so they are done before
// this returns. The round's failure.
runtime::awaitable<Result<void>> sync_account_and_wait(std::shared_ptr<Engine> engine,
                                                       model::Account account);

}  // namespace mail_core::engine
