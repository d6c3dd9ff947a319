// Syncing on the user's request, and waiting for the server to follow what was
// changed locally.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// Wakes one account's loop, or every stored account's loop when no id is given
// (a failed account list wakes nobody). Logs "立即收取：{}".
void request_sync_now(Engine& engine, std::optional<std::string_view> account_id);

// Completes once the account's worker has finished every item queued before the
// call, at once when the account has no worker.
runtime::awaitable<void> await_remote_queue_idle(Engine& engine, std::string account_id);

}  // namespace mail_core::engine
