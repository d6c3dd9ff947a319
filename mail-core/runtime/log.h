// Logging: one spdlog logger per target name ("mail_core::engine",
// "mail_core::imap", ...), all writing through one shared sink. Until a program
// installs a sink, log lines go nowhere.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string_view>

namespace mail_core::log {

// The logger of `target`, created on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Makes every logger, existing and future, write to `sink` (nullptr: nowhere).
void set_sink(spdlog::sink_ptr sink);

}  // namespace mail_core::log
