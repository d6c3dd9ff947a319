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

// The kind of the pool (run a call on it with
// runtime::run_on_call_pool<net::OutsideCalls>) and its size.
struct OutsideCalls {
    static constexpr unsigned threads = 4;
};

}  // namespace mail_core::net
