#include "commands/file_choice.h"

#include "engine/outgoing_files.h"

namespace orvanta::commands {

void record_file_choices(AppStateSlot& app_state, const std::vector<std::filesystem::path>& paths) {
    auto state = app_state.lookup_app_state();
    if (!state) return;
    for (const auto& path : paths) state->engine->outgoing_files.record_choice(path);
}

void connect_file_choices(platform::Platform& platform, AppStateSlot& app_state) {
    platform.on_files_chosen([&app_state](const std::vector<std::filesystem::path>& paths) {
        record_file_choices(app_state, paths);
    });
}

}  // namespace orvanta::commands
