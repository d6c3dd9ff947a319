// Helpers shared by the IMAP tests: the test runtime, scaled-down time limits and the
// test CA as the only trust anchor.
#pragma once

#include "fixture/test_ca.h"
#include "fixture/test_runtime.h"
#include "imap/session.h"
#include "runtime/runtime.h"

namespace mail_core::imap::testing {

using namespace std::chrono_literals;

inline ImapTimings fast_timings(Duration d = 300ms) {
    ImapTimings t;
    for (Duration* p : {&t.connect, &t.tls, &t.greeting, &t.starttls, &t.id, &t.login,
                        &t.capability, &t.command, &t.answers, &t.header_answers, &t.message_send,
                        &t.message_answers, &t.append, &t.idle_start, &t.idle_end, &t.logout})
        *p = d;
    return t;
}

inline ConnectOptions test_options(Duration d = 2s) {
    ConnectOptions o;
    o.trust.test_ca_pem = orvanta::testing::TestCa::get().ca_pem;
    o.timings = fast_timings(d);
    return o;
}

using orvanta::testing::run;
using orvanta::testing::test_runtime;

}  // namespace mail_core::imap::testing
