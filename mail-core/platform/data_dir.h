// The application's data directory, the same folder for both programs:
// $XDG_DATA_HOME/com.vortaplex.orvanta, else ~/.local/share/com.vortaplex.orvanta.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "result.h"

namespace mail_core::platform {

// The application's identifier, which names its data directory.
inline constexpr std::string_view kAppIdentifier = "com.vortaplex.orvanta";

// The data directory from the values of XDG_DATA_HOME and HOME (none or empty:
// unset; a relative XDG_DATA_HOME is ignored). Fails with "unknown path: no home
// directory" when neither is usable.
Result<std::filesystem::path> data_dir_from(std::optional<std::string_view> xdg_data_home,
                                            std::optional<std::string_view> home);

// data_dir_from with the process environment. Creates nothing.
Result<std::filesystem::path> application_data_dir();

}  // namespace mail_core::platform
