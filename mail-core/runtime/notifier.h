// Notifier: a notify-one signal. Notifying wakes one waiting task; when none is
// waiting it stores a single permit that the next wait consumes at once. Copies
// of a Notifier share one signal.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace mail_core::runtime {

class Notifier {
  public:
    Notifier();

    // Wakes one waiting task, or stores the permit (at most one) when none waits.
    void notify() const;

    // Waits for a notification. Cancelling the wait throws operation_aborted; a
    // notification that reached a wait which was cancelled before it resumed is
    // handed on (to another waiter, or stored as the permit), never lost. When the
    // wait races another operation (`wait() || timer`), that holds as long as the
    // race runs on one strand; wait_for holds on any executor.
    boost::asio::awaitable<void> wait() const;

    // Waits for a notification for at most `limit`: true when notified, false on
    // time-out. The time-out and a notification are decided in one place, so a
    // permit is never lost to a race between the two.
    boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit) const;

    // Consumes the stored permit if there is one.
    bool try_take() const;

    struct State;
    struct Waiter;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace mail_core::runtime
