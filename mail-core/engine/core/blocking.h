// Store calls from the engine's tasks: run on the runtime's blocking pool, shielded
// from the task's cancellation (see runtime::run_blocking), so a cancelled task
// lets the call finish and then stops at its next wait.
//
// Pass lambdas that capture by reference (the caller's frame outlives the call):
// GCC 12 destroys the captures of a coroutine's by-value lambda argument twice.
#pragma once

#include "runtime/runtime.h"

namespace mail_core::engine {

template <class F>
runtime::awaitable<std::invoke_result_t<F>> run_store_call(F f) {
    return runtime::run_blocking(std::move(f));
}

}  // namespace mail_core::engine
