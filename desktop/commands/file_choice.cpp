#include "commands/file_choice.h"

#include "engine/api/drafts.h"

namespace orvanta::commands {

void record_file_choices(ManagedStates& states, const std::vector<std::filesystem::path>& paths) {
    auto state = states.lookup_app_state();
    if (!state) return;
    for (const auto& path : paths) mail_core::engine::record_file_choice(*state->engine, path);
}

void connect_file_choices(platform::Platform& platform, ManagedStates& states) {
    platform.on_files_chosen([&states](const std::vector<std::filesystem::path>& paths) {
        record_file_choices(states, paths);
    });
}

}  // namespace orvanta::commands
