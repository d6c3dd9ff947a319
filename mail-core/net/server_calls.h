// Calls to the servers an account names that block for a long time: SMTP sends
// and login checks (up to a minute for each step of the exchange) and requests to
// the sign-in provider's token and user-info endpoints. A silent server holds
// such a call, and its thread, for the whole time limit, so they run on a pool of
// their own rather than on the blocking pool that every store call shares:
// however many of them wait, no store call (and no command) does.
#pragma once

#include "runtime/runtime.h"

namespace mail_core::net {

// The kind of the pool (run a call on it with
// runtime::run_on_call_pool<net::ServerCalls>) and its size. What may wait here
// at once in one program: the outbox worker's send (it sends one item at a time),
// a login check of an account being added or tested, a Google sign-in (its token
// exchange, user-info request and SMTP check, one after the other; one sign-in
// runs at a time) and the token refreshes of accounts signed in with Google. Six
// threads serve all of them at the same time with room to spare. A thread that
// waits on a socket costs its stack and no CPU; the cap keeps a burst (checks
// repeated against one silent server) from growing threads without bound:
// further calls queue.
struct ServerCalls {
    static constexpr unsigned threads = 6;
};

}  // namespace mail_core::net
