// The user's preferences and the command-line tool's grant, read and saved for
// the interface.
#pragma once

#include <memory>

#include "model/cli_access.h"
#include "model/settings.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// The stored settings, the defaults while none are stored, following the system
// language until the user has saved them once. Errors: the store's text.
runtime::awaitable<Result<model::Settings>> load_settings(std::shared_ptr<Engine> engine);

// The same read on the caller's thread (for a program's start-up, before its
// runtime waits on anything). A store call.
Result<model::Settings> load_settings_now(Engine& engine);

// Stores the settings and answers them as stored.
runtime::awaitable<Result<model::Settings>> save_settings(std::shared_ptr<Engine> engine,
                                                          model::Settings settings);

// The command-line tool's grant (off, no accounts, "read" while none is stored).
runtime::awaitable<Result<model::CliAccess>> load_cli_access(std::shared_ptr<Engine> engine);

// The grant read on the caller's thread (for the command-line tool, which reads
// it once before its command). A store call.
Result<model::CliAccess> load_cli_access_now(Engine& engine);

// Stores the grant with only the ids of stored accounts, sorted by byte order and
// each once, and answers it as stored. Errors: the store's text ("本地数据库错误：
// {}"), or "保存失败：{}" when the grant cannot be written as JSON.
runtime::awaitable<Result<model::CliAccess>> save_cli_access(std::shared_ptr<Engine> engine,
                                                             model::CliAccess access);

}  // namespace mail_core::engine
