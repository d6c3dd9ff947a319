// The state handed to the commands (AppState: the shared Engine), the slot the
// shell registers it in, and the desktop application's data directory.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/api/engine.h"
#include "result.h"

namespace orvanta::commands {

struct AppState {
    std::shared_ptr<mail_core::engine::Engine> engine;
};

// Holds the application's AppState: empty until the shell registers it once at
// the end of its start-up step. The lock is held for one lookup or registration.
class AppStateSlot {
  public:
    void manage(AppState state);
    std::optional<AppState> lookup_app_state() const;

  private:
    mutable std::mutex mutex_;
    std::optional<AppState> app_state_;
};

// The rejection of a command that takes the state while none is registered.
std::string missing_state_text(std::string_view command);

// VTX_DATA_DIR when set and not empty (taken as it is); else the application
// data directory (platform/data_dir.h). Creates nothing.
mail_core::Result<std::filesystem::path> resolve_data_dir();

}  // namespace orvanta::commands
