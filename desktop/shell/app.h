// The desktop program's start: the log, the application context built on a thread
// with an 8 MiB stack, one GtkApplication with the configured windows, the setup
// step, and the event loop until the program quits. A second launch activates the
// running program's main window instead.
#pragma once

#include "shell/shell.h"

namespace orvanta::shell {

// The exit status of the program: the event loop's, 1 after a failed setup
// step, 101 when the application cannot be built.
int run(int argc, char** argv, ShellOptions options = {});

}  // namespace orvanta::shell
