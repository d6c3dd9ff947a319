// Files the user chose: the paths picked in the native save dialog are the only
// ones the commands write to, and the files picked in the open dialog, dropped
// or pasted (by the user, not merely read from the pasteboard by the page) are
// the ones outgoing mail may attach besides the data directory's.
#pragma once

#include <string_view>

#include "commands/app_state.h"
#include "platform/platform.h"

namespace orvanta::commands {

// The refusal of a destination the user did not choose in the save dialog.
inline constexpr std::string_view kSaveChoiceOnlyText =
    "保存失败：只能保存到在保存对话框里选定的位置";

// Records the files the platform reports as chosen or dropped with the engine
// of the registered AppState, for as long as `app_state` lives. Called once by
// the shell's start-up.
void connect_file_choices(platform::Platform& platform, AppStateSlot& app_state);

// Records paths the user chose (or pasted) with the registered engine; nothing
// while no AppState is registered.
void record_file_choices(AppStateSlot& app_state, const std::vector<std::filesystem::path>& paths);

}  // namespace orvanta::commands
