// The engine's log: every line goes to the target "mail_core::engine"; lines
// about one account begin with its address in square brackets.
#pragma once

#include <fmt/format.h>
#include <spdlog/logger.h>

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

}  // namespace mail_core::engine
