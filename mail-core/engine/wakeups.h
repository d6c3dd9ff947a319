// Per-account wake-up signals: the registry that hands them out, and the
// sync-now requests that notify them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/notifier.h"

namespace mail_core::engine {

class Engine;

// Account id → the account's wake-up signal (notify-one, one stored permit).
// The entry is created by whichever side asks first, the loop or a sender, and
// stays while the engine lives. The mutex is held for the lookup only.
class WakeupRegistry {
  public:
    runtime::Notifier get(std::string_view account_id);

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, runtime::Notifier> signals_;
};

// The account's wake-up signal, created on first use. Does not check that the
// account exists.
runtime::Notifier account_wakeup(Engine& engine, std::string_view account_id);

// Wakes one account's loop, or every stored account's loop when no id is given
// (a failed account list wakes nobody). Logs "立即收取：{}".
void request_sync_now(Engine& engine, std::optional<std::string_view> account_id);

}  // namespace mail_core::engine
