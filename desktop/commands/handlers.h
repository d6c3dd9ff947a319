// The commands' handlers, declared from the command table (command_table.h). Each
// reads its state and arguments from the call in the table's order and returns its
// JSON result or the text it is rejected with.
#pragma once

#include "commands/call.h"
#include "commands/command_table.h"

namespace orvanta::commands {

using SyncHandler = Result<Json> (*)(CommandCall&);
using AsyncHandler = mail_core::runtime::awaitable<Result<Json>> (*)(CommandCall&);

// The log target of the command layer.
inline constexpr std::string_view kLogTarget = "orvanta_lib::commands";

// The handler type of each kind of command.
template <Runs runs>
struct HandlerOf;
template <>
struct HandlerOf<Runs::sync> {
    using result = Result<Json>;
};
template <>
struct HandlerOf<Runs::async> {
    using result = mail_core::runtime::awaitable<Result<Json>>;
};

namespace handlers {

// One handler per row of ORVANTA_COMMANDS, named after its command. A definition
// whose kind differs from its row's (sync or async) does not compile, and a row
// without a definition does not link.
#define ORVANTA_DECLARE_HANDLER(name, runs, window) \
    HandlerOf<Runs::runs>::result name(CommandCall& call);
ORVANTA_COMMANDS(ORVANTA_DECLARE_HANDLER)
#undef ORVANTA_DECLARE_HANDLER

}  // namespace handlers
}  // namespace orvanta::commands
