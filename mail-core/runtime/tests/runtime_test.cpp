#include "runtime/runtime.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <stdexcept>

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
    spawn_detached(rt.get_executor(), []() -> awaitable<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("连接已断开");
    }(), "outbox worker");
    std::vector<std::string> lines;
    for (int i = 0; i < 500 && lines.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        lines = sink->last_formatted();
    }
    log::set_sink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "mail_core::engine error 后台任务失败：outbox worker：连接已断开\n");
}

TEST(RuntimeTest, ManualClockIsSetByTheTest) {
    ManualClock clock(1000);
    clock.advance(500);
    EXPECT_EQ(clock.now_millis(), 1500);
    clock.set(7);
    EXPECT_EQ(clock.now_millis(), 7);
    EXPECT_GT(system_clock().now_millis(), 1'700'000'000'000);
}

}  // namespace
}  // namespace mail_core::runtime
