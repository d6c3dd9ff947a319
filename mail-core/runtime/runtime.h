// The async runtime shared by the engine, the commands and the network clients:
// one multi-threaded io_context, a separate pool for short blocking calls (SQLite,
// files, libsecret), pools of their own for long blocking calls to servers (libcurl),
// time limits built on awaitable operators, and detached tasks.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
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
#include <mutex>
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

// A pool of threads kept for one kind of call, `Kind::threads` of them unless its
// maker says otherwise. A service of the runtime's io_context, made on first use
// (or by the Runtime) and joined when the io_context ends, after the calls still
// running have returned.
//
// Besides the blocking pool, the calls to peers that may stay silent for their
// whole time limit have pools of their own: on the blocking pool such a call would
// hold a thread that every store call needs. However many of them wait, the
// blocking pool does not; the threads of their pool cap how many run at once, and
// the rest queue.
template <class Kind>
class CallPool : public asio::execution_context::service {
  public:
    using key_type = CallPool;
    static inline asio::execution_context::id id;

    explicit CallPool(asio::execution_context& owner, unsigned threads = Kind::threads)
        : asio::execution_context::service(owner), pool_(std::max(1u, threads)) {}
    asio::thread_pool& pool() { return pool_; }

  private:
    void shutdown() override {
        pool_.stop();
        pool_.join();
    }

    asio::thread_pool pool_;
};

// The pool on which one Runtime's blocking calls run (the store among them), so
// run_blocking finds it from the executor it is awaited on.
struct BlockingCalls {
    static constexpr unsigned threads = 8;
};
using BlockingPool = CallPool<BlockingCalls>;

// The process's async runtime: owns the io_context, the threads that run it and
// the pool for blocking calls. Every task is started on a strand of its own, so the
// branches of `a || b` inside one task never run at the same time (Asio's
// cancellation between the branches relies on that).
class Runtime {
  public:
    static constexpr unsigned kDefaultBlockingThreads = BlockingCalls::threads;

    explicit Runtime(unsigned threads = std::max(2u, std::thread::hardware_concurrency()),
                     unsigned blocking_threads = kDefaultBlockingThreads);
    // Stops and joins. Must run outside the runtime's own threads.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    executor get_executor() { return io_.get_executor(); }
    asio::thread_pool& blocking_pool() { return blocking_->pool(); }

    // Stops the event loop; pending tasks are dropped. Called from outside the
    // runtime it also joins the runtime's threads. Called from one of them (a task
    // that ends the program) it only stops the loop, because a thread cannot join
    // itself: the threads are joined by a later stop() from outside or by the
    // destructor.
    void stop();

    // Runs `task` on the runtime and waits for its result from a thread that is
    // not one of the runtime's own (the command-line tool, tests). Rethrows what
    // the task threw.
    template <class T>
    T block_on(awaitable<T> task) {
        return asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future).get();
    }

  private:
    bool on_own_thread() const;

    asio::io_context io_;
    BlockingPool* blocking_;  // owned by io_
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::mutex join_mutex_;  // one outside caller joins at a time
};

// The blocking pool of the Runtime whose io_context runs `ex`. Throws
// std::logic_error for an executor of an io_context without one.
asio::thread_pool& blocking_pool_of(const executor& ex);

namespace detail {

// Runs `f` on `pool` and resumes the caller on its own executor with the result
// (or the exception `f` threw), shielded from the caller's cancellation; see
// run_blocking. `f` lives in the caller's frame, which outlives the call.
template <class F>
awaitable<std::invoke_result_t<F>> run_shielded_on(asio::thread_pool& pool, F& f) {
    using R = std::invoke_result_t<F>;
    co_return co_await asio::co_spawn(
        pool.get_executor(), [&f]() -> awaitable<R> { co_return f(); },
        asio::bind_cancellation_slot(asio::cancellation_slot(), use_awaitable));
}

}  // namespace detail

// Runs `f` on the blocking pool of the runtime the caller runs on and resumes the
// caller on its own executor with the result (or the exception `f` threw).
//
// The call is shielded from the caller's cancellation: a blocking function cannot
// be interrupted, and forwarding the signal to the inner task makes Asio throw out
// of its spawn entry point, past every handler, which ends the process. A
// cancelled caller therefore waits for `f` to finish (blocking calls are short)
// and then stops at its next wait, where the cancellation it recorded takes effect.
//
// `f` stays in this frame, which outlives the call on the pool, and the pool only
// gets a reference: g++ 12 builds an init-capture of a coroutine parameter from
// the wrong slot of the frame (`[f = std::move(f)]` left two live copies of what
// `f` owned, each destroyed), and what `f` owns is then destroyed here, on the
// caller's side, rather than on the pool after the caller has moved on.
template <class F>
awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    auto& pool = blocking_pool_of(co_await asio::this_coro::executor);
    co_return co_await detail::run_shielded_on(pool, f);
}

// The CallPool of `Kind` of the io_context that runs `ex`.
template <class Kind>
asio::thread_pool& call_pool_of(const executor& ex) {
    return asio::use_service<CallPool<Kind>>(asio::query(ex, asio::execution::context)).pool();
}

// Runs `f` on the CallPool of `Kind`, as run_blocking runs it on the blocking pool
// (shielded from the caller's cancellation, `f` kept in this frame).
template <class Kind, class F>
awaitable<std::invoke_result_t<F>> run_on_call_pool(F f) {
    auto& pool = call_pool_of<Kind>(co_await asio::this_coro::executor);
    co_return co_await detail::run_shielded_on(pool, f);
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
// the failure is logged to the caller's `log_target` with the task's name.
void spawn_detached(executor ex, awaitable<void> task, std::string name, std::string log_target);

}  // namespace mail_core::runtime
