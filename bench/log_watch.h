// The largest size a database's log (mail.db-wal) reaches while this object
// lives, polled every few milliseconds on a thread of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace orvanta::bench {

class LogWatch {
  public:
    explicit LogWatch(std::filesystem::path database)
        : log_(database.string() + "-wal"), thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  poll();
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~LogWatch() {
        thread_.request_stop();
        thread_.join();
    }
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

    // In MiB.
    double largest_mib() {
        poll();
        return static_cast<double>(largest_.load()) / (1 << 20);
    }

  private:
    void poll() {
        std::error_code ec;
        const auto size = std::filesystem::file_size(log_, ec);
        if (ec) return;
        auto seen = largest_.load();
        while (size > seen && !largest_.compare_exchange_weak(seen, size)) {
        }
    }

    std::filesystem::path log_;
    std::atomic<std::uintmax_t> largest_{0};
    std::jthread thread_;
};

}  // namespace orvanta::bench
