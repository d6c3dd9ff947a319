// One window of the program: a GtkApplicationWindow holding a WebKitWebView of the
// shared web context, built from its WindowConfig. The view serves only the
// application's own pages: new-window requests go to the system opener when they
// are web or mail links and nowhere otherwise, top-level navigation never leaves
// the application's origin, and invocations from the page reach the invoke bridge.
// A window of an external page (the authorisation window) keeps its top document
// on its hosts over https (the frames it embeds load over https from any host),
// opens nothing elsewhere, has no clipboard access from script, and runs a script
// of the program in a world of its own in its top frame.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "shell/menu_bar.h"

namespace orvanta::shell {

class Shell;

// Whether a key press pastes the clipboard in a web view: Control with V (with
// or without Shift) or Shift with Insert, and no other modifier.
bool is_paste_key(guint keyval, GdkModifierType state);

struct ExternalPage {
    std::string uri;
    // The hosts its top document may come from, over https only.
    std::vector<std::string_view> hosts;
    // Injected at the start of every document of the top frame, in `world`,
    // whose invoke bridge is the window's only one.
    std::string script;
    std::string world;
    // Called once GTK has destroyed the window.
    std::function<void()> on_destroyed;
};

class WebWindow {
  public:
    WebWindow(Shell& shell, const config::WindowConfig& config,
              std::optional<ExternalPage> external = std::nullopt);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const { return config_.label; }
    const config::WindowConfig& config() const { return config_; }
    // Null once GTK has destroyed the window.
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    Shell& shell() const { return shell_; }
    const std::optional<ExternalPage>& external() const { return external_; }
    // The script world whose invoke bridge may call commands: the page's own
    // for the program's pages, the injected script's for an external page.
    std::string_view invoking_world() const {
        return external_ ? std::string_view(external_->world) : std::string_view();
    }

    // Loads the configured page of the application's origin.
    void load();
    // Runs `script` in the page's main world; its result is not awaited.
    void evaluate(const std::string& script);
    // Restores from minimised, shows and focuses the window.
    void present();
    void hide();
    bool is_fullscreen() const { return fullscreen_; }

    // Puts `bar` above the web view and its accelerators on the window, in place
    // of the one installed before; false once the window is gone.
    bool install_menu_bar(BuiltMenuBar bar);
    GtkWidget* menu_bar() const { return menu_bar_; }

  private:
    static void on_destroy(GtkWidget*, WebWindow* self);

    Shell& shell_;
    config::WindowConfig config_;
    std::optional<ExternalPage> external_;
    GtkWindow* window_ = nullptr;
    GtkWidget* box_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    bool fullscreen_ = false;
    // The screen whose compositing the view follows, and WebKit's own policy for
    // a composited screen.
    GdkScreen* screen_ = nullptr;
    WebKitHardwareAccelerationPolicy composited_policy_ =
        WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
};

}  // namespace orvanta::shell
