// The running desktop program: the application context, the GTK application, the
// async runtime, the commands' AppState slot, the platform layer, the command
// environment and the windows with their web views. One per process, created by `run` and
// touched on the main thread unless a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_state.h"
#include "commands/call.h"
#include "config/build_context.h"
#include "platform/gtk/gtk_platform.h"
#include "result.h"
#include "runtime/runtime.h"
#include "shell/auth_window.h"
#include "shell/event_bridge.h"
#include "shell/first_click.h"
#include "shell/ipc_request.h"
#include "shell/menu_state.h"
#include "shell/notification_center.h"
#include "shell/tray.h"
#include "shell/web_window.h"
#include "store/settings.h"
#include "store/upgrade_progress.h"

namespace orvanta::shell {

class Shell;
class WebWindow;
struct EngineOpening;

struct ShellTimings {
    // How long an upload address stays good after the permission check allowed it.
    std::chrono::milliseconds upload_ticket_life{60'000};
    // How long quitting waits for the engine's background work to end.
    std::chrono::milliseconds engine_shutdown{10'000};
    // Closing the window in full screen: how long leaving full screen may take
    // before the window is hidden.
    std::chrono::milliseconds fullscreen_hide_delay{800};
    // How long the user's paste makes the clipboard's files ones the user chose,
    // for the one read of the file list that handles it.
    std::chrono::milliseconds user_paste_life{5'000};
    NotificationTimings notifications;
};

// Whether the dock icon goes while the main window is closed (hideDockIcon), as
// the last applied settings said; unset before the first.
enum class DockMode : unsigned char { unset, keep, hide_when_closed };

// What a build of the program may add around the shell (the test and benchmark
// builds do; the program itself passes none).
struct ShellOptions {
    ShellTimings timings;
    // Called for each window once its web view exists, before its page loads.
    std::function<void(Shell&, WebWindow&)> on_window_created;
    // Called once the setup step has succeeded (or goes on while an upgrade of
    // mail.db runs) and the main window is shown.
    std::function<void(Shell&)> on_ready;
    // Replaces the system opener (links, files).
    std::function<mail_core::Result<void>(const std::string& uri)> launch_uri;
    // Runs the program as installed (or not) whatever the build says.
    std::optional<bool> installed;
    // Called on the engine's opening thread with each progress report of an
    // upgrade of an older mail.db, after the window has been told.
    mail_core::store::UpgradeProgressFn on_upgrade_progress;
};

class Shell {
  public:
    Shell(config::AppContext context, ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const config::AppContext context;
    const ShellOptions options;
    // Whether the program runs installed (ShellOptions::installed, else the
    // layout the install step lays out or the build option), which is where the
    // notification center is used.
    const bool installed;
    mail_core::runtime::Runtime runtime;
    commands::AppStateSlot app_state;
    MenuState menu_state;
    platform::gtk::GtkPlatform platform;
    const commands::CommandEnv env;
    UploadTickets uploads;
    NotificationCenter notifications;
    // The engine's event sink, made by the setup step.
    std::shared_ptr<EventBridge> event_sink;
    std::atomic<DockMode> dock_mode{DockMode::unset};
    // The tray icon "main", while hideDockIcon is on (main thread).
    std::unique_ptr<TrayIcon> tray;

    GtkApplication* app = nullptr;
    // The web context every window's view shares: the asset scheme, the invoke
    // bridge's web-process module.
    WebKitWebContext* web_context = nullptr;
    // The last primary-button press on any of the program's windows (the
    // first-click monitor records it; a page's drag region moves its window from
    // it). Main thread.
    std::optional<Press> last_primary_press;
    // Exit status of the event loop's end (1 after a failed setup step).
    int exit_code = 0;
    bool setup_done = false;
    // While the engine still opens (an upgrade of an older mail.db runs): the
    // opening, its latest progress, and the page's commands, which wait for it.
    // Main thread.
    bool engine_opening = false;
    std::shared_ptr<EngineOpening> opening;
    std::optional<mail_core::store::UpgradeProgress> upgrade_progress;

    // Creates the windows of the configuration (not shown, nothing loaded yet),
    // with the program's icon as every window's default.
    void create_windows();
    // The program's icon, drawn from the embedded SVG at `size` × `size` pixels
    // (a new reference); null when it cannot be drawn.
    GdkPixbuf* app_icon(int size) const;
    WebWindow* window(std::string_view label);
    // Builds and shows a window of an external page under `config.label`; a
    // window of that label still closing is kept until GTK destroys it. Main
    // thread.
    mail_core::Result<void> open_external_window(config::WindowConfig config, ExternalPage page);
    // Delivers an event to the window `label` (JSON text payload). Any thread: the
    // script runs on the main thread. Fails when no such window exists.
    mail_core::Result<void> emit_to(std::string_view label, std::string_view event,
                                    std::string payload_json);

    // Delivers an event to every window of the program's own pages (never to the
    // authorisation window). Any thread. Fails when there is none.
    mail_core::Result<void> emit_to_all(std::string_view event, const std::string& payload_json);

    // Restores, shows and focuses the main window and, while the dock icon goes
    // with the closed window, brings it back. Any thread.
    void show_main_window();
    // Takes the dock icon away (the skip-taskbar hint) when hideDockIcon is on.
    // Main thread.
    void hide_dock_icon();
    // Applies saved settings to the native surroundings (main thread): stores the
    // menu language, builds and installs the menu bar, and creates, renews or
    // removes the tray icon as hideDockIcon says.
    void apply_menu_and_tray(const mail_core::model::Settings& settings);
    // set_menu_state: the menu items that need an open message follow
    // `has_message`.
    void set_menu_state(bool has_message);
    // The tray icon's title (DockBadge::apply); false when there is no tray icon.
    // Any thread: the title is set on the main thread.
    bool set_tray_title(std::string_view title);
    // The authorisation-code window's request and awaited code.
    AuthWindows auth_windows{*this};
    // A window asks to close: true when the shell handled it (the main window is
    // hidden, the program keeps running), false to let it close.
    bool handle_close_request(WebWindow& window);

    // Runs a command of a page, or keeps it until the engine is open. Main thread.
    void dispatch(commands::Invocation invocation);
    // Runs the commands kept while the engine opened. Main thread.
    void flush_waiting_commands();
    // Tells the main window how far the upgrade of mail.db has come. Main thread.
    void emit_upgrade();

    // Ends the engine's background work and the runtime, then closes the windows
    // and ends their web processes. Safe to call twice.
    void shut_down();

  private:
    bool shut_down_ = false;
    std::atomic<bool> tray_exists_{false};
    std::mutex windows_mutex_;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
    // Replaced windows that GTK has not destroyed yet.
    std::vector<std::unique_ptr<WebWindow>> closing_;
    std::vector<commands::Invocation> waiting_for_engine_;
};

}  // namespace orvanta::shell
