// orvanta-desktop-probe: orvanta-desktop with the test probe (probe.h).
#include "shell/app.h"
#include "shell/testing/probe.h"

int main(int argc, char** argv) {
    auto options = orvanta::shell::testing::probe_arguments(argc, argv);
    return orvanta::shell::run(argc, argv, orvanta::shell::testing::probe_shell_options(options));
}
