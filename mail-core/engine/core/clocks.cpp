/*
 * Folds CLOCK_BOOTTIME into whole milliseconds, dropping the remainder: 2 s and 1,999,999 ns give
 * 2001.
 */
#include "engine/core/clocks.h"

#include <time.h>

namespace mail_core::engine {

std::int64_t BootClock::elapsed_millis() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace mail_core::engine
