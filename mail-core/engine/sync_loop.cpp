// The sync rounds and the Inbox watch are not built yet: until they are, the
// loop only takes the account's wake-ups, so that notifying it stays harmless
// and the task ends with the engine's shutdown.
#include "engine/sync_loop.h"

#include "engine/engine.h"

namespace mail_core::engine {

runtime::awaitable<void> run_account_loop(std::shared_ptr<Engine> engine, std::string account_id) {
    auto wakeup = account_wakeup(*engine, account_id);
    for (;;) co_await wakeup.wait();
}

}  // namespace mail_core::engine
