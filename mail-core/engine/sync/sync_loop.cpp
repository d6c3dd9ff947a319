// The account loop: a round, the body fill when bodies are missing, then the
// Inbox watch until the next round. A wake-up early in a round lets it finish
// and starts the next one right after it; a later one abandons the round.
#include "engine/sync/sync_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "engine/core/blocking.h"
#include "engine/core/credential.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/sync/inbox_watch.h"
#include "engine/sync/prefetch.h"
#include "engine/sync/sync_round.h"
#include "store/accounts.h"

namespace mail_core::engine {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Takes the wake-ups that arrive while a round runs: within the grace period
// they only set `restart`; the first one after it ends this wait, which
// abandons the round.
runtime::awaitable<void> wakeups_during_round(std::shared_ptr<Engine> engine,
                                              runtime::Notifier wakeup, std::int64_t start_ms,
                                              bool& restart, std::string account_id) {
    for (;;) {
        co_await wakeup.wait();
        restart = true;
        const auto elapsed = engine->monotonic->since(start_ms);
        if (elapsed > engine->timings.round_wake_grace) {
            engine_log()->warn("账号 {} 本轮同步已进行 {} 秒，按立即收取重新开始", account_id,
                               std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
            co_return;
        }
    }
}

// The time between two rounds: the Inbox watch, or the pause after a failed
// credential or watch.
runtime::awaitable<void> between_rounds(std::shared_ptr<Engine> engine, std::string account_id) {
    const auto& t = engine->timings;
    auto account =
        co_await run_store_call([&] { return store::load_account(*engine->store, account_id); });
    if (!account || !*account) co_return;
    auto credential = co_await account_credential(engine, **account);
    if (!credential) {
        co_await runtime::sleep_for(t.credential_retry);
        co_return;
    }
    const std::int64_t started = engine->monotonic->elapsed_millis();
    const std::string email = (*account)->email;
    auto watched =
        co_await watch_inbox(engine, std::move(**account), std::move(*credential), started);
    if (watched) co_return;
    engine_log()->warn("[{}] 收件箱检查连接出错，稍后重试：{}", email, watched.error());
    const auto elapsed = engine->monotonic->since(started);
    const Duration rest = elapsed < t.inbox_watch ? t.inbox_watch - elapsed : Duration::zero();
    co_await runtime::sleep_for(std::max<Duration>(rest, t.watch_retry_min));
}

}  // namespace

runtime::awaitable<void> run_account_loop(std::shared_ptr<Engine> engine, std::string account_id) {
    auto wakeup = account_wakeup(*engine, account_id);
    for (;;) {
        auto account = co_await run_store_call(
            [&] { return store::load_account(*engine->store, account_id); });
        if (!account || !*account) co_return;
        if (!(*account)->enabled) {
            co_await wakeup.wait();
            continue;
        }

        bool restart = false;
        const std::int64_t start = engine->monotonic->elapsed_millis();
        auto outcome = co_await (sync_account_round(engine, account_id) ||
                                 wakeups_during_round(engine, wakeup, start, restart, account_id));
        if (outcome.index() == 0) {
            // A failed round has recorded its error as the account's status.
            auto& ended = std::get<0>(outcome);
            if (!ended) engine_log()->warn("账号 {} 同步出错：{}", account_id, ended.error());
        }
        if (restart) continue;

        co_await start_body_fill(engine, account_id);
        co_await (between_rounds(engine, account_id) || wakeup.wait());
    }
}

}  // namespace mail_core::engine
