// The setup step: once the event loop is ready and the windows exist, decide the
// data directory and the secret store, open the engine and start its background
// work, install the first-click monitor, register the AppState and apply
// the user's settings. An error ends the program before any window shows.
#pragma once

#include "result.h"

namespace orvanta::shell {

class Shell;

mail_core::Result<void> setup_app(Shell& shell);

}  // namespace orvanta::shell
