// run_command: one command of the tool after its command line was parsed. It
// settles the data directory, opens the tool's own Engine over the shared
// mail.db with the keychain vault reader, reads the grant the desktop program
// stored, and runs the command within it.
#pragma once

#include <filesystem>

#include "cli/args.h"
#include "runtime/runtime.h"

namespace orvanta::cli {

// --data-dir, else ORVANTA_DATA_DIR when it is in the environment (even empty),
// else the data directory both programs share.
CliResult<std::filesystem::path> cli_data_dir(const CliArgs& args);

mail_core::runtime::awaitable<CliResult<CliOutput>> run_command(CliArgs args);

// Parses, runs and prints one command line, then ends the process with the
// exit status: 0 on success, 1 for a failed command, 2 for a usage error or a
// command line without a command.
[[noreturn]] void cli_main(const std::vector<std::string>& args);

// cli_main of the program orvanta: the commands that only read stored mail
// (accounts, search, and list of a folder named by a folder word) run here over
// an engine opened for reading (see open_reading_engine), without the keychain
// and on a runtime of two threads; every other command runs through cli_main in
// the services module (see services_module.h), which brings the network, MIME
// and keychain libraries.
[[noreturn]] void tool_main(const std::vector<std::string>& args);

}  // namespace orvanta::cli
