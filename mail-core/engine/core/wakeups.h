// Per-account wake-up signals: the registry that hands them out (the sync-now
// requests that notify them are in engine/api/sync.h).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/api/sync.h"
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

}  // namespace mail_core::engine
