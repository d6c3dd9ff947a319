/*
 * Hands chosen paths to the engine registered at the moment they are reported: the state is looked
 * up on every call, so paths that arrive before registration are dropped, not queued.
 */
#include "commands/file_choice.h"

#include "engine/api/drafts.h"

namespace orvanta::commands {

void record_file_choices(AppStateSlot& app_state, const std::vector<std::filesystem::path>& paths) {
    auto state = app_state.lookup_app_state();
    if (!state) return;
    for (const auto& path : paths) mail_core::engine::record_file_choice(*state->engine, path);
}

void connect_file_choices(platform::Platform& platform, AppStateSlot& app_state) {
    platform.on_files_chosen([&app_state](const std::vector<std::filesystem::path>& paths) {
        record_file_choices(app_state, paths);
    });
}

}  // namespace orvanta::commands
