// The running desktop program: the application context, the GTK application, the
// async runtime, the managed states, the platform layer, the command environment
// and the windows with their web views. One per process, created by `run` and
// touched on the main thread unless a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/app_state.h"
#include "commands/call.h"
#include "config/build_context.h"
#include "platform/gtk/gtk_platform.h"
#include "result.h"
#include "runtime/runtime.h"
#include "shell/ipc_request.h"
#include "shell/menu_state.h"
#include "store/settings.h"

namespace orvanta::shell {

class Shell;
class WebWindow;

struct ShellTimings {
    // How long an upload address stays good after the permission check allowed it.
    std::chrono::milliseconds upload_ticket_life{60'000};
    // How long quitting waits for the engine's background work to end.
    std::chrono::milliseconds engine_shutdown{10'000};
};

// What a build of the program may add around the shell (the test and benchmark
// builds do; the program itself passes none).
struct ShellOptions {
    ShellTimings timings;
    // Called for each window once its web view exists, before its page loads.
    std::function<void(Shell&, WebWindow&)> on_window_created;
    // Called once the setup step has succeeded and the main window is shown.
    std::function<void(Shell&)> on_ready;
    // Replaces the system opener (links, files).
    std::function<mail_core::Result<void>(const std::string& uri)> launch_uri;
};

class Shell {
  public:
    Shell(config::AppContext context, ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const config::AppContext context;
    const ShellOptions options;
    mail_core::runtime::Runtime runtime;
    commands::ManagedStates states;
    MenuState menu_state;
    platform::gtk::GtkPlatform platform;
    const commands::CommandEnv env;
    UploadTickets uploads;

    GtkApplication* app = nullptr;
    // The web context every window's view shares: the asset scheme, the invoke
    // bridge's web-process module.
    WebKitWebContext* web_context = nullptr;
    // Exit status of the event loop's end (1 after a failed setup step).
    int exit_code = 0;
    bool setup_done = false;

    // Creates the windows of the configuration (not shown, nothing loaded yet).
    void create_windows();
    WebWindow* window(std::string_view label);
    // Delivers an event to the window `label` (JSON text payload). Any thread: the
    // script runs on the main thread. Fails when no such window exists.
    mail_core::Result<void> emit_to(std::string_view label, std::string_view event,
                                    std::string payload_json);

    // Delivers an event to every window. Any thread.
    void emit_to_all(std::string_view event, const std::string& payload_json);

    // Restores, shows and focuses the main window. Any thread.
    void show_main_window();
    // Applies saved settings to the native surroundings: stores the menu language;
    // the menu bar, the tray icon and the dock follow the settings here.
    void apply_menu_and_tray(const mail_core::store::Settings& settings);
    // The menu items that need an open message follow `has_message`.
    void set_menu_state(bool has_message);
    // A window asks to close: true when the shell handled it (the window stays),
    // false to let it close.
    bool handle_close_request(WebWindow& window);

    // Ends the engine's background work and the runtime, then closes the windows
    // and ends their web processes. Safe to call twice.
    void shut_down();

  private:
    bool shut_down_ = false;
    std::mutex windows_mutex_;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
};

}  // namespace orvanta::shell
