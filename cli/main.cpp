// orvanta: the command-line tool through which scripts and agents read and act
// on the mail of the desktop program, within the grant set there.
#include <csignal>
#include <string>
#include <vector>

#include "cli/run.h"

int main(int argc, char** argv) {
    // A reader that closes the pipe early (orvanta list | head) must not end the
    // tool in the middle of a command.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    orvanta::cli::tool_main(args);
}
