// The tool's commands as one list: each command's name, the id its handler is
// named after, and the program that runs it. The name list of the help and of
// the unknown-command text, the reading program's handler table and the
// services module's are all expanded from ORVANTA_CLI_COMMANDS, so a command
// cannot be listed without a handler: that mistake fails to build.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// X(name, id, program) once per command, in the order the help lists them.
// `program` is `reading` for the commands the program orvanta runs itself over
// stored mail (a list only when --folder is a folder word), `services` for those
// it leaves to the services module, which brings the network, MIME and keychain
// libraries. The handler of a row is id_command (run.cpp); a reading row also
// has id_reading_command, the reading program's.
// clang-format off
#define ORVANTA_CLI_COMMANDS(X)                   \
    X("accounts",    accounts,    reading)        \
    X("list",        list,        reading)        \
    X("search",      search,      reading)        \
    X("show",        show,        services)       \
    X("send",        send,        services)       \
    X("reply",       reply,       services)       \
    X("archive",     archive,     services)       \
    X("mark-read",   mark_read,   services)       \
    X("mark-unread", mark_unread, services)       \
    X("sync",        sync,        services)
// clang-format on

namespace orvanta::cli {

enum class CommandProgram { reading, services };

struct CommandInfo {
    std::string_view name;
    CommandProgram program;
};

#define ORVANTA_CLI_COMMAND_INFO(name, id, program) CommandInfo{name, CommandProgram::program},
inline constexpr std::array kCommandTable{ORVANTA_CLI_COMMANDS(ORVANTA_CLI_COMMAND_INFO)};
#undef ORVANTA_CLI_COMMAND_INFO

namespace detail {

constexpr auto command_names() {
    std::array<std::string_view, kCommandTable.size()> names{};
    for (std::size_t i = 0; i < kCommandTable.size(); ++i) names[i] = kCommandTable[i].name;
    return names;
}

constexpr bool command_names_unique() {
    for (std::size_t i = 0; i < kCommandTable.size(); ++i)
        for (std::size_t j = i + 1; j < kCommandTable.size(); ++j)
            if (kCommandTable[i].name == kCommandTable[j].name) return false;
    return true;
}

}  // namespace detail

// The command names, in the order the help and the unknown-command text list them.
inline constexpr auto kCommands = detail::command_names();

// A second row of one name would shadow the first in the lookup.
static_assert(detail::command_names_unique(), "a command is listed twice in ORVANTA_CLI_COMMANDS");

// The row of `name`, or none.
constexpr const CommandInfo* find_command(std::string_view name) {
    for (const auto& c : kCommandTable)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace orvanta::cli
