// The one exported function of the services module (see services_module.h).
#include <string>
#include <vector>

#include "cli/run.h"

extern "C" [[noreturn]] __attribute__((visibility("default"))) void orvanta_cli_services_main(
    int argc, const char* const* argv) {
    std::vector<std::string> args(argv, argv + argc);
    orvanta::cli::cli_main(args);
}
