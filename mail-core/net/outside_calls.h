// Calls to services on the open internet that no mail account names (sender
// icons, the release check). A silent peer holds such a call for its whole time
// limit, so they run on a small pool of their own rather than on the blocking
// pool that every store call shares: however many wait, no other command does.
// The pool's threads are the cap on how many run at once; the rest queue.
#pragma once

#include <boost/asio/execution_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runtime/runtime.h"

namespace mail_core::net {

inline constexpr unsigned kOutsideCallThreads = 4;

// The pool, a service of the runtime's io_context (made on first use, joined
// when the io_context ends).
class OutsideCallPool : public runtime::asio::execution_context::service {
  public:
    using key_type = OutsideCallPool;
    static inline runtime::asio::execution_context::id id;

    explicit OutsideCallPool(runtime::asio::execution_context& owner);
    runtime::asio::thread_pool& pool() { return pool_; }

  private:
    void shutdown() override;

    runtime::asio::thread_pool pool_;
};

runtime::asio::thread_pool& outside_call_pool_of(const runtime::executor& ex);

// Runs `f` on the outside-call pool and resumes the caller on its own executor,
// shielded from the caller's cancellation as runtime::run_blocking is (and for
// the same reasons: `f` stays in this frame; pass lambdas that capture by
// reference).
template <class F>
runtime::awaitable<std::invoke_result_t<F>> run_outside_call(F f) {
    namespace asio = runtime::asio;
    using R = std::invoke_result_t<F>;
    auto& pool = outside_call_pool_of(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(
        pool.get_executor(), [&f]() -> runtime::awaitable<R> { co_return f(); },
        asio::bind_cancellation_slot(asio::cancellation_slot(), runtime::use_awaitable));
}

}  // namespace mail_core::net
