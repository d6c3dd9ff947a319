// The main thread, where GTK and WebKit may be touched: posting work to it and
// running a call there while the caller waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace orvanta::platform::gtk {

// Whether the calling thread runs the main loop (owns GLib's default context).
bool on_main_thread();

// Runs `task` on the main thread soon; at once when called there. Any thread.
void post_to_main(std::function<void()> task);

// Runs `f` on the main thread and waits for its result (at once when called
// there). None when the main thread did not get to it within `limit`, so that a
// caller on another thread never hangs on a main loop that has stopped.
template <class F>
std::optional<std::invoke_result_t<F>> call_on_main(F f, std::chrono::milliseconds limit) {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) return f();
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<R> value;
    };
    auto shared = std::make_shared<Shared>();
    post_to_main([shared, f = std::move(f)]() mutable {
        auto value = f();
        std::lock_guard lock(shared->mutex);
        shared->value.emplace(std::move(value));
        shared->done.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, limit, [&] { return shared->value.has_value(); });
    return std::move(shared->value);
}

}  // namespace orvanta::platform::gtk
