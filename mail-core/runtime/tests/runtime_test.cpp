#include "runtime/runtime.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "result.h"
#include "runtime/clock.h"
#include "runtime/log.h"

namespace mail_core::runtime {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTest, TimeoutFiresOrNot) {
    Runtime rt(2);
    auto slow = rt.block_on(with_timeout(20ms, [&]() -> awaitable<int> {
        co_await sleep_for(5s);
        co_return 1;
    }()));
    EXPECT_EQ(slow, std::nullopt);

    auto fast = rt.block_on(with_timeout(5s, [&]() -> awaitable<int> { co_return 7; }()));
    EXPECT_EQ(fast, std::optional<int>(7));

    EXPECT_FALSE(rt.block_on(with_timeout(10ms, sleep_for(5s))));
    EXPECT_TRUE(rt.block_on(with_timeout(5s, sleep_for(1ms))));
}

TEST(RuntimeTest, BlockingCallRunsOnThePoolAndReturnsItsValue) {
    Runtime rt(2);
    auto caller = std::this_thread::get_id();
    auto [value, where] = rt.block_on(run_blocking([] {
        return std::pair{5, std::this_thread::get_id()};
    }));
    EXPECT_EQ(value, 5);
    EXPECT_NE(where, caller);

    EXPECT_THROW(rt.block_on(run_blocking([]() -> int { throw std::runtime_error("boom"); })),
                 std::runtime_error);
}

TEST(RuntimeTest, DetachedTaskFailureReachesTheLog) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink->set_pattern("%n %l %v");
    log::set_sink(sink);
    Runtime rt(2);
    spawn_detached(
        rt.get_executor(),
        []() -> awaitable<void> {
            co_await sleep_for(1ms);
            throw std::runtime_error("连接已断开");
        }(),
        "outbox worker", "mail_core::engine");
    std::vector<std::string> lines;
    for (int i = 0; i < 500 && lines.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        lines = sink->last_formatted();
    }
    log::set_sink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "mail_core::engine error 后台任务失败：outbox worker：连接已断开\n");
}

// A task may end the runtime it runs on (the program's quit command does): the
// loop stops, and the threads are joined by the owner afterwards.
TEST(RuntimeTest, StopFromInsideATaskStopsTheLoop) {
    auto rt = std::make_unique<Runtime>(3);
    std::promise<void> stopped;
    // The coroutine takes what it uses as parameters: a capturing lambda's
    // closure is a temporary that is gone before the coroutine finishes.
    spawn_detached(
        rt->get_executor(),
        [](Runtime& r, std::promise<void>& done) -> awaitable<void> {
            r.stop();
            done.set_value();
            co_return;
        }(*rt, stopped),
        "quit", "test");
    stopped.get_future().wait();
    EXPECT_TRUE(rt->io().stopped());
    rt->stop();  // joins, from outside
    rt.reset();
}

TEST(RuntimeTest, StopFromInsideATaskThenDestroyFromOutside) {
    std::promise<void> stopped;
    {
        Runtime rt(2);
        asio::post(rt.io(), [&] {
            rt.stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
    }
    SUCCEED();
}

// Each runtime has its own blocking pool of the size it was given: a blocking
// call of one runtime runs on a thread of that runtime's pool.
TEST(RuntimeTest, EachRuntimeOwnsItsBlockingPool) {
    Runtime a(2, 1);
    Runtime b(2, 3);
    auto where = [] { return std::this_thread::get_id(); };
    auto a_thread = a.block_on(run_blocking(where));
    auto b_thread = b.block_on(run_blocking(where));
    EXPECT_NE(a_thread, b_thread);
    // a's pool has one thread: every call of a lands on it.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.block_on(run_blocking(where)), a_thread);
    // Three calls of b held open at once need three threads of b's pool.
    std::mutex m;
    std::condition_variable cv;
    int waiting = 0;
    auto meet = [&] {
        std::unique_lock lock(m);
        if (++waiting == 3) cv.notify_all();
        cv.wait(lock, [&] { return waiting >= 3; });
        return std::this_thread::get_id();
    };
    auto three = b.block_on([&]() -> awaitable<std::vector<std::thread::id>> {
        auto r = co_await (run_blocking(meet) && run_blocking(meet) && run_blocking(meet));
        co_return std::vector{std::get<0>(r), std::get<1>(r), std::get<2>(r)};
    }());
    EXPECT_EQ(std::set<std::thread::id>(three.begin(), three.end()).size(), 3u);
    EXPECT_EQ(std::count(three.begin(), three.end(), a_thread), 0);
}

// A blocking call's function that owns a value: the value is there when the call
// runs and is destroyed once.
TEST(RuntimeTest, BlockingCallOwnsItsFunctionOnce) {
    struct Counted {
        int* live_destroyed;
        bool live = true;
        explicit Counted(int* d) : live_destroyed(d) {}
        Counted(Counted&& o) noexcept : live_destroyed(o.live_destroyed), live(o.live) {
            o.live = false;
        }
        ~Counted() {
            if (live) ++*live_destroyed;
        }
    };
    Runtime rt(2, 1);
    int destroyed = 0;
    auto text = std::make_unique<std::string>("owned");
    auto got = rt.block_on(
        run_blocking([c = Counted(&destroyed), t = std::move(text)] { return c.live ? *t : ""; }));
    EXPECT_EQ(got, "owned");
    EXPECT_EQ(destroyed, 1);
}

// Runtimes made and destroyed one after another, each with blocking calls: the
// pool's side of a call (the spawn's hold on the caller's io_context) is let go
// before its Runtime is gone, so it never reaches the next Runtime's io_context,
// which may sit at the same address. A Runtime whose threads ran out of work that
// way would leave block_on waiting forever.
TEST(RuntimeTest, RuntimeMadeAfterAnotherRunsItsTasks) {
    for (int round = 0; round < 2000; ++round) {
        auto rt = std::make_unique<Runtime>(2, 1);
        int value = round;
        ASSERT_EQ(rt->block_on(run_blocking([&value] { return value; })), round);
    }
}

// Cancelling a task while its blocking call runs: the call runs to its end and
// hands over its value, and the task stops at its next wait with the
// cancellation. Forwarded to the call, the signal ended the process.
TEST(RuntimeTest, CancellingTheCallerDuringABlockingCallWaitsForTheCall) {
    // A pool of several threads: the signal reaches the pool while the call runs.
    Runtime rt(2, 4);
    auto strand = asio::make_strand(rt.io());
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    int value = 0;
    bool went_on = false;
    auto body = [&]() -> awaitable<void> {
        value = co_await run_blocking([&] {
            entered.set_value();
            released.wait();
            return 7;
        });
        co_await sleep_for(5s);
        went_on = true;
    };
    asio::cancellation_signal signal;
    auto done = asio::co_spawn(strand, body(),
                               asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    entered.get_future().wait();
    std::promise<void> emitted;
    asio::post(strand, [&] {
        signal.emit(asio::cancellation_type::terminal);
        emitted.set_value();
    });
    emitted.get_future().wait();
    release.set_value();
    EXPECT_THROW(done.get(), boost::system::system_error);
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(went_on);
}

// The engine's pattern: a time limit that runs out during a blocking call.
TEST(RuntimeTest, TimeLimitEndingDuringABlockingCallIsSafe) {
    // A pool of several threads: the signal reaches the pool while the call runs.
    Runtime rt(2, 4);
    std::atomic<bool> finished = false;
    auto slow = [&] {
        std::this_thread::sleep_for(100ms);
        finished = true;
        return 1;
    };
    for (int i = 0; i < 3; ++i) {
        finished = false;
        (void)rt.block_on(with_timeout(1ms, run_blocking(slow)));
        EXPECT_TRUE(finished);
    }
}

// A pool of long calls whose every thread is held: the calls beyond its size
// queue there, and the blocking pool still serves at once.
struct TwoHeldCalls {
    static constexpr unsigned threads = 2;
};

TEST(RuntimeTest, CallPoolFullOfHeldCallsDelaysNoBlockingCall) {
    Runtime rt(2, 1);
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    bool released = false;
    auto held = [&] {
        std::unique_lock lock(m);
        ++running;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        return std::this_thread::get_id();
    };
    std::vector<std::future<std::thread::id>> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(asio::co_spawn(asio::make_strand(rt.io()),
                                       run_on_call_pool<TwoHeldCalls>(held), asio::use_future));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return running == 2; }));
    }

    const auto blocking_thread =
        rt.block_on(run_blocking([] { return std::this_thread::get_id(); }));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(running, 2);  // the third call waits for a thread of its own pool
    }
    for (auto& c : calls) EXPECT_NE(c.wait_for(0s), std::future_status::ready);

    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    std::set<std::thread::id> threads;
    for (auto& c : calls) threads.insert(c.get());
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_FALSE(threads.contains(blocking_thread));
}

TEST(RuntimeTest, BlockingCallOutsideARuntimeIsAnError) {
    asio::io_context other;
    auto f = asio::co_spawn(other, run_blocking([] { return 1; }), asio::use_future);
    other.run();
    EXPECT_THROW(f.get(), std::logic_error);
}

TEST(RuntimeTest, ManualClockIsSetByTheTest) {
    ManualClock clock(1000);
    clock.advance(500);
    EXPECT_EQ(clock.now_millis(), 1500);
    clock.set(7);
    EXPECT_EQ(clock.now_millis(), 7);
    EXPECT_GT(system_clock().now_millis(), 1'700'000'000'000);
}

// TRY in a plain function, CO_TRY across a suspension in a coroutine: a failure
// goes on whole (kind, response code, text), a value comes out moved.
Result<std::unique_ptr<int>> boxed(int n) {
    if (n < 0) return fail(Error(ErrorKind::messages_gone, "邮件已不存在", "NONEXISTENT"));
    return std::make_unique<int>(n);
}

Result<int> doubled(int n) {
    auto box = TRY(boxed(n));
    return *box * 2;
}

Result<void> checked(int n) {
    TRY(doubled(n));
    return {};
}

awaitable<Result<int>> summed(int first, int second) {
    CO_TRY(auto a, doubled(first));
    co_await sleep_for(1ms);
    std::unique_ptr<int> b;
    CO_TRY(
        b, co_await [](int n) -> awaitable<Result<std::unique_ptr<int>>> {
            co_return boxed(n);
        }(second));
    CO_TRY_VOID(checked(second));
    co_return a + *b;
}

TEST(RuntimeTest, TryPassesTheFailureOnWhole) {
    const Error gone(ErrorKind::messages_gone, "邮件已不存在", "NONEXISTENT");
    EXPECT_EQ(doubled(4), 8);
    EXPECT_EQ(doubled(-1), std::unexpected(gone));
    EXPECT_TRUE(checked(1));
    EXPECT_EQ(checked(-1), std::unexpected(gone));

    Runtime rt(2);
    EXPECT_EQ(rt.block_on(summed(2, 3)), 7);
    EXPECT_EQ(rt.block_on(summed(-1, 3)), std::unexpected(gone));
    EXPECT_EQ(rt.block_on(summed(2, -1)), std::unexpected(gone));
}

}  // namespace
}  // namespace mail_core::runtime
