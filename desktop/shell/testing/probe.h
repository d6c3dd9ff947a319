// A probe for tests and benchmarks of the real program: the shell's options that
// let a test drive the main window over standard input and output, one JSON
// object per line. Never part of orvanta-desktop; linked into the probe build
// only.
//
// Requests carry an "id" that the answer repeats:
//   {"op":"eval","js":BODY}       BODY runs as an async function in the page's
//                                 main world: {"ok":true,"value":V} or {"ok":false,"error":T}
//   {"op":"snapshot","path":P}    the visible page as a PNG at P
//   {"op":"window"}               {"xid","visible","active","pid","accelerated",
//                                 "title","darkTheme"} of the main window
//                                 (accelerated: its view may use accelerated
//                                 compositing; darkTheme: GTK draws it dark)
//   {"op":"hide"}                 hides the main window
//   {"op":"opened"}               {"value":[URI...]} handed to the system opener so far
//   {"op":"close"}                asks the main window to close, as its close button
//   {"op":"screenshot","path":P,"window":W}  what the screen shows of the window
//                                 titled W (the main window for "", the whole
//                                 screen for "root") as a PNG at P
//   {"op":"labels","window":W}    {"value":[{"text","y","height"}...]} the visible
//                                 labels of the window titled W, in the order of
//                                 its widget tree
//   {"op":"menu"}                 {"value":[ENTRY...],"skipTaskbar"} the installed
//                                 menu bar: label, id, sensitive, checked, accel,
//                                 x and y of the bar's items, children, and of a
//                                 menu: open (on screen) and drawn (since it opened)
//   {"op":"activate","item":ID}   chooses the menu bar's item ID
//   {"op":"new-mail","count":N,"items":K}  a NewMail event of N messages, K listed,
//                                 into the engine's event sink
//   {"op":"auth-eval","js":BODY,"world":W}  BODY in the authorisation window's
//                                 page world, or in the guide's for W "guide"
//   {"op":"auth-window"}          {"open","uri","title","loading","mapped","draws"} of
//                                 the authorisation window (draws: how often its
//                                 content was drawn)
//   {"op":"pixels","points":[[X,Y]...]}  {"value":[[R,G,B] or null...]}: what the
//                                 main window shows at those points of its page
//   {"op":"release-upgrade"}      lets an upgrade held by --hold-upgrade go on
//   {"op":"quit"}                 quits the program as the menu would
// Lines the probe sends by itself: {"event":"ready"} once the main window shows,
// and with --report-paint {"event":"painted","ms":T} once the page first painted
// a message row (T: milliseconds since the Unix epoch, as the page's clock says).
#pragma once

#include "shell/shell.h"

namespace orvanta::shell::testing {

struct ProbeOptions {
    bool report_paint = false;
    // Runs as the installed program (the notification center).
    bool installed = false;
    // An upgrade of mail.db waits at its first progress report past the start
    // until the test sends release-upgrade.
    bool hold_upgrade = false;
    // Every request goes through this proxy, and the providers' hosts are
    // trusted with this certificate (PEM).
    std::string proxy;
    std::string trusted_cert;
    ShellTimings timings;
};

// Reads and removes the probe's own arguments (--report-paint,
// --upload-ticket-ms N, --engine-shutdown-ms N, --test-notify-ms N, --installed,
// --hold-upgrade,
// --proxy URL, --trust-cert PEM)
// from argv.
ProbeOptions probe_arguments(int& argc, char** argv);

ShellOptions probe_shell_options(const ProbeOptions& options);

}  // namespace orvanta::shell::testing
