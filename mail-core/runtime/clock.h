// Wall-clock time in milliseconds since the Unix epoch, behind an interface so
// that tests can set the time.
#pragma once

#include <atomic>
#include <cstdint>

namespace mail_core::runtime {

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch; 0 when the clock reads before it.
    virtual std::int64_t now_millis() const = 0;
};

class SystemClock final : public Clock {
  public:
    std::int64_t now_millis() const override;
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::int64_t start = 0) : now_(start) {}
    std::int64_t now_millis() const override { return now_.load(); }
    void set(std::int64_t millis) { now_.store(millis); }
    void advance(std::int64_t millis) { now_.fetch_add(millis); }

  private:
    std::atomic<std::int64_t> now_;
};

const Clock& system_clock();

}  // namespace mail_core::runtime
