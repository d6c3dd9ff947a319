// The wake-up registry and sync-now.
#include "engine/core/wakeups.h"

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "store/accounts.h"

namespace mail_core::engine {

// try_emplace leaves an existing entry alone, so every call for one id returns a copy of the same
// notifier, made before the lock is released.
runtime::Notifier WakeupRegistry::get(std::string_view account_id) {
    std::lock_guard lock(mutex_);
    return signals_.try_emplace(std::string(account_id)).first->second;
}

runtime::Notifier account_wakeup(Engine& engine, std::string_view account_id) {
    return engine.wakeups.get(account_id);
}

void request_sync_now(Engine& engine, std::optional<std::string_view> account_id) {
    engine_log()->info("立即收取：{}", account_id ? *account_id : std::string_view("全部账号"));
    if (account_id) {
        account_wakeup(engine, *account_id).notify();
        return;
    }
    // Without an id each stored account is notified; if the list cannot be loaded, no one is.
    auto accounts = store::load_accounts(*engine.store);
    if (!accounts) return;
    for (const auto& account : *accounts) account_wakeup(engine, account.id).notify();
}

}  // namespace mail_core::engine
