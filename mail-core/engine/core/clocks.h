// The monotonic clock of the wake watcher. It must count the time the computer
// was asleep (std::chrono::steady_clock does not on Linux) and must not follow
// changes of the wall clock, so that setting the clock is not taken for a sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace mail_core::engine {

class MonotonicClock {
  public:
    virtual ~MonotonicClock() = default;
    // Milliseconds since an arbitrary fixed point; never goes backwards.
    virtual std::int64_t elapsed_millis() const = 0;
    // The time since `start_ms`, an earlier reading of elapsed_millis.
    std::chrono::milliseconds since(std::int64_t start_ms) const {
        return std::chrono::milliseconds(elapsed_millis() - start_ms);
    }
};

// CLOCK_BOOTTIME: monotonic, and keeps counting while the system is suspended.
class BootClock final : public MonotonicClock {
  public:
    std::int64_t elapsed_millis() const override;
};

// A monotonic clock that only moves when told to (tests).
class ManualMonotonicClock final : public MonotonicClock {
  public:
    explicit ManualMonotonicClock(std::int64_t start = 0) : now_(start) {}
    std::int64_t elapsed_millis() const override { return now_.load(); }
    void advance(std::int64_t millis) { now_.fetch_add(millis); }

  private:
    std::atomic<std::int64_t> now_;
};

}  // namespace mail_core::engine
