// Calls to services on the open internet that no mail account names (sender
// icons, the release check). A silent peer holds such a call for its whole time
// limit, so they run on a small pool of their own rather than on the blocking
// pool that every store call shares: however many wait, no other command does.
// The pool's threads are the cap on how many run at once; the rest queue. They
// have a pool apart from the calls to an account's servers (server_calls.h), so
// that slow sites never hold up a send or a sign-in.
#pragma once

#include "runtime/runtime.h"

namespace mail_core::net {

// The kind of the pool (runtime::CallPool) and its size.
struct OutsideCalls {
    static constexpr unsigned threads = 4;
};

inline constexpr unsigned kOutsideCallThreads = OutsideCalls::threads;

// Runs `f` on the outside-call pool and resumes the caller on its own executor,
// shielded from the caller's cancellation as runtime::run_blocking is (pass
// lambdas that capture by reference).
template <class F>
runtime::awaitable<std::invoke_result_t<F>> run_outside_call(F f) {
    return runtime::run_on_call_pool<OutsideCalls>(std::move(f));
}

}  // namespace mail_core::net
