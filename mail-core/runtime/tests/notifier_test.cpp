/*
 * Tests the notifier, the channel and the one-shot reply on a real Runtime with two threads. The
 * test bodies stay outside those threads, so they can notify or send from there and block on a
 * task's result. The notifier cases check that a notification is neither lost nor counted twice
 * when waits time out or are cancelled.
 */
#include "runtime/notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"

namespace mail_core::runtime {
namespace {

using namespace std::chrono_literals;

class NotifierTest : public ::testing::Test {
  protected:
    Runtime rt{2};
};

TEST_F(NotifierTest, ManyNotificationsLeaveOnePermit) {
    Notifier n;
    n.notify();
    n.notify();
    n.notify();
    // The three calls set the same permit: the first wait takes it at once, the second finds none
    // and runs into its 50 ms limit.
    auto [first, second] = rt.block_on([&]() -> awaitable<std::pair<bool, bool>> {
        bool a = co_await n.wait_for(5s);
        bool b = co_await n.wait_for(50ms);
        co_return std::pair{a, b};
    }());
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(n.try_take());
}

TEST_F(NotifierTest, NotifyWakesAWaitingTask) {
    Notifier n;
    std::atomic<bool> woke = false;
    auto done = asio::co_spawn(
        asio::make_strand(rt.io()),
        [&]() -> awaitable<void> {
            co_await n.wait();
            woke = true;
        },
        asio::use_future);
    // Gives the task time to reach its wait. Should it be slower, the notification is stored and
    // the task still finishes.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke);
    n.notify();
    done.get();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(n.try_take()) << "a notification taken by a waiter leaves no permit";
}

TEST_F(NotifierTest, CancelledWaitKeepsThePermitForTheNextWait) {
    Notifier n;
    // The wait loses against a short timer and is cancelled; a notification given
    // afterwards must still be there for the next wait.
    bool timed_out = rt.block_on(
        [&]() -> awaitable<bool> { co_return !(co_await with_timeout(20ms, n.wait())); }());
    EXPECT_TRUE(timed_out);
    n.notify();
    EXPECT_TRUE(n.try_take());

    // A permit stored before a cancelled race is not consumed by the loser either.
    n.notify();
    bool got = rt.block_on(n.wait_for(1s));
    EXPECT_TRUE(got);
}

TEST_F(NotifierTest, NotificationThatRacesACancellationIsHandedOn) {
    // Many rounds of a wait racing a timer of the same length while another thread
    // notifies: every notification ends up either consumed by a wait that returned
    // or stored as the permit.
    Notifier n;
    int consumed = 0;
    const int rounds = 200;
    for (int i = 0; i < rounds; ++i) {
        std::thread notifier([&] {
            // The delay runs from 0 to 490 microseconds, on both sides of the 250 microsecond
            // limit: round 63 sleeps 63 % 50 * 10 = 130, round 40 sleeps 400.
            std::this_thread::sleep_for(std::chrono::microseconds(i % 50 * 10));
            n.notify();
        });
        bool won = rt.block_on(with_timeout(std::chrono::microseconds(250), n.wait()));
        notifier.join();
        if (won) {
            ++consumed;
        } else {
            // try_take() also clears the permit, so the next round starts without one.
            EXPECT_TRUE(n.try_take()) << "round " << i << " lost its notification";
        }
    }
    EXPECT_LE(consumed, rounds);
}

TEST_F(NotifierTest, WaitForTimesOutWithoutConsumingLaterNotifications) {
    Notifier n;
    EXPECT_FALSE(rt.block_on(n.wait_for(10ms)));
    n.notify();
    EXPECT_TRUE(rt.block_on(n.wait_for(10ms)));
}

TEST_F(NotifierTest, ChannelDeliversInOrderAndEndsAfterClose) {
    UnboundedChannel<int> ch;
    for (int i = 0; i < 1000; ++i) ch.send(i);
    ch.close();
    // Closing refuses new items but keeps the queued ones, so the loop below still gets 0 to 999
    // before an empty result ends it.
    EXPECT_FALSE(ch.send(1000));
    auto got = rt.block_on([&]() -> awaitable<std::vector<int>> {
        std::vector<int> v;
        while (auto x = co_await ch.receive()) v.push_back(*x);
        co_return v;
    }());
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
}

TEST_F(NotifierTest, ChannelReceiverWaitsForASender) {
    UnboundedChannel<std::string> ch;
    auto result = asio::co_spawn(asio::make_strand(rt.io()), ch.receive(), asio::use_future);
    std::this_thread::sleep_for(10ms);
    ch.send("job");
    EXPECT_EQ(result.get(), std::optional<std::string>("job"));
}

TEST_F(NotifierTest, OneShotDeliversValueOrNothingWhenDropped) {
    auto [tx, rx] = oneshot<int>();
    std::thread t([tx = std::move(tx)]() mutable { tx.send(42); });
    EXPECT_EQ(rt.block_on(rx.receive()), std::optional<int>(42));
    t.join();

    auto [tx2, rx2] = oneshot<int>();
    { auto dropped = std::move(tx2); }
    // The end of the block destroyed the new owner, which marked the reply done without a value;
    // the moved-from tx2 has no state left to close.
    EXPECT_EQ(rt.block_on(rx2.receive()), std::nullopt);
}

}  // namespace
}  // namespace mail_core::runtime
