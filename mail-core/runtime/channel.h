// UnboundedChannel<T>: a queue between tasks whose send never waits. Receivers
// take items in the order they were sent; after close() they drain what is left
// and then receive nothing.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "runtime/notifier.h"

namespace mail_core::runtime {

template <class T>
class UnboundedChannel {
  public:
    // Queues `item`; false when the channel is closed (the item is dropped).
    bool send(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(item));
        }
        ready_.notify();
        return true;
    }

    // The next item, or nothing once the channel is closed and empty.
    boost::asio::awaitable<std::optional<T>> receive() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    T item = std::move(items_.front());
                    items_.pop_front();
                    // More items may wait for another receiver.
                    if (!items_.empty()) ready_.notify();
                    co_return item;
                }
                if (closed_) {
                    ready_.notify();  // wakes the next receiver, which sees the close too
                    co_return std::nullopt;
                }
            }
            co_await ready_.wait();
        }
    }

    std::optional<T> try_receive() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    Notifier ready_;
};

}  // namespace mail_core::runtime
