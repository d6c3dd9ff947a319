// Wake-up signals: a loop waiting on its account's signal, wake-ups before the
// wait, and sync-now for one or every account.
#include "engine/tests/engine_fixture.h"
#include "store/accounts.h"

namespace mail_core::engine::testing {
namespace {

class WakeupTest : public EngineTest {};

TEST_F(WakeupTest, AWakeupEndsAWaitingLoop) {
    auto engine = open_or_die();
    runtime::Notifier started, ended;
    // A loop that waits for its wake-up and then ends.
    engine->tasks.spawn(
        [](std::shared_ptr<Engine> e, runtime::Notifier started,
           runtime::Notifier ended) -> runtime::awaitable<void> {
            auto wakeup = account_wakeup(*e, "a");
            started.notify();
            co_await wakeup.wait();
            ended.notify();
        }(engine, started, ended),
        "waiting loop");
    ASSERT_TRUE(runtime.block_on(started.wait_for(10s)));
    account_wakeup(*engine, "a").notify();
    EXPECT_TRUE(runtime.block_on(ended.wait_for(10s)));
}

TEST_F(WakeupTest, WakeupsBeforeTheWaitLeaveOnePermit) {
    auto engine = open_or_die();
    // The sender comes first and creates the entry; the loop gets the same signal.
    for (int i = 0; i < 3; ++i) account_wakeup(*engine, "nobody").notify();
    auto signal = account_wakeup(*engine, "nobody");
    EXPECT_TRUE(runtime.block_on(signal.wait_for(10s)));
    EXPECT_FALSE(signal.try_take());
}

TEST_F(WakeupTest, SyncNowWakesOneOrEveryAccount) {
    auto engine = open_or_die();
    ok(store::upsert_account(*engine->store, account("a")));
    ok(store::upsert_account(*engine->store, account("b")));
    request_sync_now(*engine, "b");
    EXPECT_FALSE(account_wakeup(*engine, "a").try_take());
    EXPECT_TRUE(account_wakeup(*engine, "b").try_take());
    request_sync_now(*engine, std::nullopt);
    EXPECT_TRUE(account_wakeup(*engine, "a").try_take());
    EXPECT_TRUE(account_wakeup(*engine, "b").try_take());
}

}  // namespace
}  // namespace mail_core::engine::testing
