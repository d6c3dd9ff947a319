/*
 * Implements the signal as a mutex-guarded state that holds one permit and a first-in, first-out
 * queue of waiters. A wait registers a waiter with its type-erased completion handler; a
 * notification, a time-out or a cancellation settles it by changing its outcome under the lock,
 * and the handler is posted after the lock is released. The resumed task then calls consume() to
 * claim the notification, because a cancellation may have revoked it and passed it on in the
 * meantime.
 */
#include "runtime/notifier.h"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <deque>
#include <mutex>
#include <vector>

namespace mail_core::runtime {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// A waiter starts pending and is settled once. After that only notified can still change: to
// consumed when the task resumes, or to revoked when a cancellation gets there first.
enum class Outcome { pending, notified, timed_out, cancelled, revoked, consumed };

// A type-erased pending completion handler.
struct PendingOp {
    virtual ~PendingOp() = default;
    virtual void complete(error_code ec) = 0;
};

template <class Handler>
struct PendingOpImpl final : PendingOp {
    explicit PendingOpImpl(Handler h) : handler(std::move(h)) {}
    void complete(error_code ec) override {
        // Read before the handler is moved from. Posting, unlike dispatching, never runs the
        // handler inside the caller, so notify() can be called with another lock held, as
        // UnboundedChannel::receive() does.
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, asio::append(std::move(handler), ec));
    }
    Handler handler;
};

}  // namespace

struct Notifier::Waiter {
    Outcome outcome = Outcome::pending;
    std::unique_ptr<PendingOp> op;
};

struct Notifier::State {
    std::mutex mutex;
    bool permit = false;
    std::deque<std::shared_ptr<Waiter>> waiters;

    // Gives one notification to the first waiter, or stores the permit. Returns the
    // operation to complete once the lock is released.
    std::unique_ptr<PendingOp> give_locked() {
        if (waiters.empty()) {
            permit = true;
            return nullptr;
        }
        auto w = std::move(waiters.front());
        waiters.pop_front();
        w->outcome = Outcome::notified;
        return std::move(w->op);
    }

    // Ends a pending wait with `outcome`; a no-op when it has ended already.
    void finish(const std::shared_ptr<Waiter>& w, Outcome outcome, error_code ec) {
        std::unique_ptr<PendingOp> op;
        std::unique_ptr<PendingOp> handed_on;
        {
            std::lock_guard lock(mutex);
            if (w->outcome == Outcome::pending) {
                std::erase(waiters, w);
                w->outcome = outcome;
                op = std::move(w->op);
            } else if (w->outcome == Outcome::notified && outcome == Outcome::cancelled) {
                // The notification arrived but the waiting task has not resumed yet and
                // is being cancelled: its result will be thrown away, so pass it on.
                w->outcome = Outcome::revoked;
                // The revoked waiter left the queue when it was notified, so this reaches the next
                // one or stores the permit.
                handed_on = give_locked();
            }
        }
        if (op) op->complete(ec);
        if (handed_on) handed_on->complete({});
    }

    // Called by the waiting task once it resumed: true when it keeps the notification.
    bool consume(const std::shared_ptr<Waiter>& w) {
        std::lock_guard lock(mutex);
        // False after a revocation too, so a notification that was handed on is not also counted
        // here.
        if (w->outcome != Outcome::notified) return false;
        w->outcome = Outcome::consumed;
        return true;
    }
};

namespace {

struct CancelWaiter {
    std::weak_ptr<Notifier::State> state;
    std::weak_ptr<Notifier::Waiter> waiter;
    void operator()(asio::cancellation_type_t) const {
        auto s = state.lock();
        auto w = waiter.lock();
        if (s && w) s->finish(w, Outcome::cancelled, asio::error::operation_aborted);
    }
};

// Registers `w` and completes when a notification, a time-out or a cancellation
// ends it. Completes at once (without registering) when a permit is stored.
template <class Token>
auto async_wait_for_signal(const std::shared_ptr<Notifier::State>& state,
                           const std::shared_ptr<Notifier::Waiter>& w, Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [state, w](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.template emplace<CancelWaiter>(CancelWaiter{state, w});
            std::unique_ptr<PendingOp> op =
                std::make_unique<PendingOpImpl<decltype(handler)>>(std::move(handler));
            {
                std::lock_guard lock(state->mutex);
                // Checking the permit and joining the queue under one lock keeps a notification
                // from slipping in between and being missed.
                if (state->permit) {
                    state->permit = false;
                    w->outcome = Outcome::notified;
                } else {
                    w->op = std::move(op);
                    state->waiters.push_back(w);
                }
            }
            // Still set only when the permit was taken; otherwise the waiter owns the operation
            // now and whoever settles it completes it.
            if (op) op->complete({});
        },
        token);
}

}  // namespace

Notifier::Notifier() : state_(std::make_shared<State>()) {}

void Notifier::notify() const {
    std::unique_ptr<PendingOp> op;
    {
        std::lock_guard lock(state_->mutex);
        op = state_->give_locked();
    }
    if (op) op->complete({});
}

bool Notifier::try_take() const {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->permit, false);
}

asio::awaitable<void> Notifier::wait() const {
    auto w = std::make_shared<Waiter>();
    error_code ec;
    co_await async_wait_for_signal(state_, w, asio::redirect_error(asio::use_awaitable, ec));
    // The redirected error code only keeps the co_await from throwing. The outcome decides, since
    // a cancellation can revoke a wait that had completed without an error.
    if (!state_->consume(w)) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

asio::awaitable<bool> Notifier::wait_for(std::chrono::steady_clock::duration limit) const {
    auto w = std::make_shared<Waiter>();
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // The weak references make this a no-op once the wait is gone. Otherwise finish() decides
    // under the lock who came first: if the outcome is already notified, the time-out changes
    // nothing and the wait returns true.
    timer.async_wait(
        [state = std::weak_ptr<State>(state_), weak = std::weak_ptr<Waiter>(w)](error_code ec) {
            if (ec) return;
            auto s = state.lock();
            auto waiter = weak.lock();
            if (s && waiter) s->finish(waiter, Outcome::timed_out, asio::error::timed_out);
        });
    error_code ec;
    co_await async_wait_for_signal(state_, w, asio::redirect_error(asio::use_awaitable, ec));
    timer.cancel();
    if (state_->consume(w)) co_return true;
    if (w->outcome == Outcome::timed_out) co_return false;
    throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace mail_core::runtime
