// The engine's log: every line goes to the target "mail_core::engine"; lines
// about one account begin with its address in square brackets.
#pragma once

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "runtime/log.h"

namespace mail_core::engine {

inline constexpr std::string_view kLogTarget = "mail_core::engine";

inline std::shared_ptr<spdlog::logger> engine_log() {
    return log::logger(kLogTarget);
}

// "[{address}] {text}".
template <class... Args>
std::string account_line(std::string_view address, fmt::format_string<Args...> text,
                         Args&&... args) {
    return fmt::format("[{}] {}", address, fmt::format(text, std::forward<Args>(args)...));
}

// Milliseconds since `start` on the steady clock, for the durations in log lines.
inline std::int64_t millis_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace mail_core::engine
