// The async runtime shared by the engine, the commands and the network clients:
// one multi-threaded io_context, a separate pool for blocking calls (SQLite,
// libcurl, libsecret), time limits built on awaitable operators, and detached tasks.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace mail_core::runtime {

namespace asio = boost::asio;
template <class T = void>
using awaitable = asio::awaitable<T>;
using executor = asio::any_io_executor;
using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;

// The process's async runtime: owns the io_context and the threads that run it.
// Every task is started on a strand of its own, so the branches of `a || b` inside
// one task never run at the same time (Asio's cancellation between the branches
// relies on that).
class Runtime {
public:
    explicit Runtime(unsigned threads = std::max(2u, std::thread::hardware_concurrency()));
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    executor get_executor() { return io_.get_executor(); }

    // Stops the event loop and joins its threads; pending tasks are dropped.
    void stop();

    // Runs `task` on the runtime and waits for its result from a thread that is
    // not one of the runtime's own (the command-line tool, tests). Rethrows what
    // the task threw.
    template <class T>
    T block_on(awaitable<T> task) {
        return asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future).get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// The process-wide pool on which blocking calls run.
asio::thread_pool& blocking_pool();

// Runs `f` on the blocking pool and resumes the caller on its own executor with
// the result (or the exception `f` threw).
template <class F>
awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    using R = std::invoke_result_t<F>;
    co_return co_await asio::co_spawn(
        blocking_pool().get_executor(),
        [f = std::move(f)]() mutable -> awaitable<R> { co_return f(); }, use_awaitable);
}

// Waits for `d` on the caller's executor.
awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

// Runs `op` with a time limit: its value, or nothing when `d` passed first (the
// operation is then cancelled). For operations without a value: true when the
// operation finished in time.
template <class T>
awaitable<std::optional<T>> with_timeout(std::chrono::steady_clock::duration d, awaitable<T> op) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    auto r = co_await (std::move(op) || timer.async_wait(use_awaitable));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
    co_return std::nullopt;
}

inline awaitable<bool> with_timeout(std::chrono::steady_clock::duration d, awaitable<void> op) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    auto r = co_await (std::move(op) || timer.async_wait(use_awaitable));
    co_return r.index() == 0;
}

// Starts `task` on a new strand of `ex` without waiting for it. When it ends with an exception,
// the failure is logged to `log_target` with the task's name.
void spawn_detached(executor ex, awaitable<void> task, std::string name,
                    std::string log_target = "mail_core::engine");

}  // namespace mail_core::runtime
