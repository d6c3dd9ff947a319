/*
 * Reads the system clock as whole milliseconds since the Unix epoch, raising negative readings to
 * 0, and hands out one shared instance.
 */
#include "runtime/clock.h"

#include <algorithm>
#include <chrono>

namespace mail_core::runtime {

std::int64_t SystemClock::now_millis() const {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return std::max<std::int64_t>(0, ms);
}

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace mail_core::runtime
