/*
 * Keeps the state behind a mutex, so that one thread can register it while others look it up, and
 * picks the data directory.
 */
#include "commands/app_state.h"

#include <fmt/format.h>

#include <cstdlib>

#include "platform/data_dir.h"

namespace orvanta::commands {

void AppStateSlot::manage(AppState state) {
    std::lock_guard lock(mutex_);
    app_state_ = std::move(state);
}

std::optional<AppState> AppStateSlot::lookup_app_state() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released. It shares ownership of the engine, so a
    // running command keeps the engine alive.
    return app_state_;
}

std::string missing_state_text(std::string_view command) {
    return fmt::format("state not managed for field `state` on command `{}`", command);
}

mail_core::Result<std::filesystem::path> resolve_data_dir() {
    const char* dir = std::getenv("VTX_DATA_DIR");
    if (dir && *dir) return std::filesystem::path(dir);
    return mail_core::platform::application_data_dir();
}

}  // namespace orvanta::commands
