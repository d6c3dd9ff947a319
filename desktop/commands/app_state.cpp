#include "commands/app_state.h"

#include <fmt/format.h>

#include <cstdlib>

namespace orvanta::commands {

namespace {
constexpr std::string_view kIdentifier = "com.vortaplex.orvanta";

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}
}  // namespace

void ManagedStates::manage(AppState state) {
    std::lock_guard lock(mutex_);
    app_state_ = std::move(state);
}

std::optional<AppState> ManagedStates::lookup_app_state() const {
    std::lock_guard lock(mutex_);
    return app_state_;
}

std::string missing_state_text(std::string_view command) {
    return fmt::format("state not managed for field `state` on command `{}`", command);
}

mail_core::Result<std::filesystem::path> resolve_data_dir() {
    if (auto dir = env("VTX_DATA_DIR")) return std::filesystem::path(*dir);
    if (auto xdg = env("XDG_DATA_HOME")) return std::filesystem::path(*xdg) / kIdentifier;
    if (auto home = env("HOME"))
        return std::filesystem::path(*home) / ".local" / "share" / kIdentifier;
    return mail_core::fail(std::string("unknown path: no home directory"));
}

}  // namespace orvanta::commands
