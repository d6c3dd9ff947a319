// The command-line tool beside the desktop program: where its executable is
// (the installed program's resources folder, then beside this executable), the
// link ~/.local/bin/orvanta that makes it a terminal command, and the state of
// that link as the settings page shows it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "model/json.h"
#include "result.h"

namespace orvanta::shell {

inline constexpr std::string_view kCliName = "orvanta";

// Where the tool may be: the resources folder (its "bin" holds the tool) and the
// folder of the running executable; either may be unknown.
struct CliLocations {
    std::optional<std::filesystem::path> resource_dir;
    std::optional<std::filesystem::path> executable_dir;
};

// What the link depends on in the environment: HOME and PATH as set (none when
// unset or not valid UTF-8).
struct CliEnvironment {
    std::optional<std::string> home;
    std::optional<std::string> path;
};
CliEnvironment process_cli_environment();

// The first of resources/bin/orvanta and executable_dir/orvanta that is a
// regular file (links followed).
std::optional<std::filesystem::path> find_cli_executable(const CliLocations& locations);

// HOME/.local/bin/orvanta, or "找不到 HOME 目录" without a usable HOME.
mail_core::Result<std::filesystem::path> cli_link_path(const CliEnvironment& env);

// Whether two paths name the same components as written (a trailing or doubled
// "/" makes no difference; nothing is expanded or resolved).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The CliStatus: bundled, binaryPath, linkPath, installed, inPath, example.
mail_core::Result<mail_core::model::json::Json> cli_status(const CliLocations& locations,
                                                           const CliEnvironment& env);

// Makes the link (the folder created 0755 at most; an old symbolic link replaced;
// a file or folder of anyone else's left alone and refused), then the status.
mail_core::Result<mail_core::model::json::Json> install_cli(const CliLocations& locations,
                                                            const CliEnvironment& env);

}  // namespace orvanta::shell
