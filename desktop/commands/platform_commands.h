// What the platform commands share with the shell and the tests: the dock badge
// (the shell applies it again when it creates the tray icon), the tray title of a
// count and the escaping of the interface's log lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvanta::commands {

// The unread count the page last set for the dock badge, which the tray icon
// shows as its title. The command environment holds one. Any thread.
class DockBadge {
  public:
    // With a count: stores it, then shows it as the title of the tray icon "main"
    // when that exists. Without one (after the shell has built a tray icon):
    // shows the stored count again.
    void apply(platform::Platform& platform, std::optional<std::int64_t> count);
    // The count most recently stored (0 at start).
    std::int64_t count() const;

  private:
    std::atomic<std::int64_t> count_{0};
};

// The tray title for a count: empty below 1, the number up to 999, "999+" above.
std::string tray_title(std::int64_t count);

// `text` with CR, LF and every other control character (C0, DEL, C1) written as
// an escape ("\r", "\n", "\t", "\x1b", "\u{85}"), so that one log event is one
// line whatever the page sends.
std::string escape_log_text(std::string_view text);

}  // namespace orvanta::commands
