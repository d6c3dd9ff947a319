// The setup step: once the event loop is ready and the windows exist, decide the
// data directory and the secret store, open the engine and start its background
// work, install the first-click monitor, register the AppState and apply
// the user's settings. An error ends the program before any window shows.
//
// The engine opens on a thread of its own. When its mail.db is current it is
// open before the step returns; when an older mail.db is being upgraded the step
// returns at once, the window shows the upgrade's progress (mail://upgrade), the
// page's commands wait, and the rest of the step runs when the upgrade is done.
#pragma once

#include <memory>

#include "result.h"
#include "store/upgrade_progress.h"

namespace orvanta::shell {

class Shell;

enum class SetupState : unsigned char {
    done,
    // The engine is still opening (an upgrade runs); Shell::engine_opening is set
    // until it has finished or failed.
    upgrading,
};

mail_core::Result<SetupState> setup_app(Shell& shell);

// The payload of mail://upgrade: fromVersion, toVersion, done, total and the
// language of native texts (the page has no settings yet).
std::string upgrade_payload(const mail_core::store::UpgradeProgress& progress,
                            std::string_view language);

// Waits for the opening thread, if one still runs, and drops what it opened
// without finishing the setup (the program is quitting). Main thread.
void abandon_engine_opening(Shell& shell);

}  // namespace orvanta::shell
