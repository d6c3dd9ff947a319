// Store calls from the engine's tasks: run on the runtime's blocking pool, shielded from
// the task's cancellation. Cancelling the inner task of run_blocking makes Asio
// throw out of its spawn entry point, past every handler, which ends the
// process; a shielded call finishes (store calls are short) and the task then
// stops at its next wait.
//
// Pass lambdas that capture by reference (the caller's frame outlives the call):
// GCC 12 destroys the captures of a coroutine's by-value lambda argument twice.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <type_traits>

#include "runtime/runtime.h"

namespace mail_core::engine {

template <class F>
runtime::awaitable<std::invoke_result_t<F>> run_store_call(F f) {
    using R = std::invoke_result_t<F>;
    namespace asio = boost::asio;
    auto& pool = runtime::blocking_pool_of(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(
        pool.get_executor(),
        // The function stays in this frame, which outlives the inner task: a
        // coroutine lambda owning captures is destroyed twice by GCC 12.
        [&f]() -> runtime::awaitable<R> { co_return f(); },
        asio::bind_cancellation_slot(asio::cancellation_slot(), runtime::use_awaitable));
}

}  // namespace mail_core::engine
