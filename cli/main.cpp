// orvanta: the command-line tool through which scripts and agents read and act
// on the mail of the desktop program, within the grant set there.
#include <malloc.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli/run.h"

int main(int argc, char** argv) {
    // A reader that closes the pipe early (orvanta list | head) must not end the
    // tool in the middle of a command.
    std::signal(SIGPIPE, SIG_IGN);
    // All threads allocate from one arena: the tool's work is short and mostly
    // on one thread at a time, and an arena per thread makes each thread's first
    // allocations fresh memory, a page fault per page.
    mallopt(M_ARENA_MAX, 1);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    orvanta::cli::tool_main(args);
}
