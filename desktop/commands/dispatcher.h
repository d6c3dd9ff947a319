// dispatch_command: the one entry point of the web interface's invocations. It
// matches the name against the command table, runs a synchronous command in the
// call and answers it, or moves an asynchronous one into a task of its own on the
// runtime and returns at once.
#pragma once

#include <string>
#include <string_view>

#include "commands/call.h"
#include "commands/command_table.h"
#include "commands/invocation.h"

namespace orvanta::commands {

// False, with the invocation untouched, when the name is not in the table (the
// caller then rejects it with not_found_text). True otherwise: the invocation has
// been moved from and is, or will be, answered exactly once. Arguments are never
// logged: they carry passwords and codes.
bool dispatch_command(Invocation& invocation, const CommandEnv& env);

// "Command {} not found".
std::string not_found_text(std::string_view command);

// The table entry of exactly this name (bytes compared, case kept), or null.
const CommandInfo* find_command(std::string_view name);

}  // namespace orvanta::commands
