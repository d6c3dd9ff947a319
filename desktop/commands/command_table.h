// The names of the commands that the web interface invokes and whether each runs in place
// on the main thread (sync) or as a task on the async runtime (async). The dispatcher and
// the permission manifest are both built from this one table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orvanta::commands {

enum class Runs { sync, async };

struct CommandInfo {
    std::string_view name;
    Runs runs;
};

inline constexpr std::size_t kCommandCount = 77;

// In the order of the command table of the interface's command set.
extern const std::array<CommandInfo, kCommandCount> kCommands;

}  // namespace orvanta::commands
