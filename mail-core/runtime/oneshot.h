// A one-shot reply: one task sends a single value, another awaits it. When the
// sender goes away without sending, the receiver gets nothing.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/notifier.h"

namespace mail_core::runtime {

// A sender and a receiver share one state: a slot for the value, a done flag and a notifier.
// Sending a value or dropping the sender sets the flag under the lock and then notifies; the
// receiver checks the flag again after each wake-up, so either side may come first.
template <class T>
class OneShotReceiver;

template <class T>
class OneShotSender {
  public:
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            // The reply this sender still owes is closed first; otherwise its receiver would go on
            // waiting for it.
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    // A sender that has sent or been moved from holds no state, so closing it does nothing.
    ~OneShotSender() { close(); }

    // Delivers `value`; later calls do nothing.
    void send(T value) {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->done) return;
            state_->value = std::move(value);
            state_->done = true;
        }
        state_->ready.notify();
        state_.reset();
    }

  private:
    template <class U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        bool done = false;
        Notifier ready;
    };
    explicit OneShotSender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->done) return;
            // Done without a value is what the receiver reports as nothing.
            state_->done = true;
        }
        state_->ready.notify();
        state_.reset();
    }
    std::shared_ptr<State> state_;
    friend class OneShotReceiver<T>;
};

template <class T>
class OneShotReceiver {
  public:
    // The value sent, or nothing when the sender was dropped without sending.
    boost::asio::awaitable<std::optional<T>> receive() {
        for (;;) {
            {
                std::lock_guard lock(state_->mutex);
                // Checked before waiting, so a value sent before receive() starts is returned at
                // once. A send that lands between this check and the wait leaves a permit, which
                // ends that wait immediately.
                if (state_->done) co_return std::move(state_->value);
            }
            co_await state_->ready.wait();
        }
    }

  private:
    using State = typename OneShotSender<T>::State;
    template <class U>
    friend std::pair<OneShotSender<U>, OneShotReceiver<U>> oneshot();
    explicit OneShotReceiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto state = std::make_shared<typename OneShotSender<T>::State>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace mail_core::runtime
