// First-click activation: a left press on a window of the program while another
// program is in front both activates the window and reaches the page, so the user
// never clicks twice. A handler of GDK's event stream sees every press before the
// windows do, activates when needed and passes the press on unchanged. With
// VTX_CLICK_DEBUG set (to anything) it also logs whether an input method is
// composing text in the focused view at that moment.
#pragma once

#include <gdk/gdk.h>

namespace orvanta::shell {

class Shell;

// A primary-button press, as moving a window from a page's drag region needs it.
struct Press {
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
};

// Installed once, for the life of the process; it records every primary-button
// press in `shell.last_primary_press`.
void install_first_click_monitor(Shell& shell);

}  // namespace orvanta::shell
