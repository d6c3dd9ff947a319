// The desktop program's built-in configuration: identity, build locations, the one
// declared window and the content security policy. Nothing of it is read at run time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::config {

struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

struct PackageInfo {
    std::string name;
    std::string version;
    SemanticVersion semantic_version;
};

struct Identity {
    std::string product_name;
    std::string version;
    // Names the data directory and the secret store's services.
    std::string identifier;
    std::string package_name;
};

// Used when the program is built, not at run time.
struct BuildSettings {
    // Relative to the desktop program's source directory.
    std::string frontend_dist;
    std::string dev_url;
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::string minimum_macos_version;
};

struct LogicalSize {
    int width = 0;
    int height = 0;
};

enum class TitleBarStyle { visible, transparent, overlay };

struct WindowConfig {
    std::string label;
    bool create = true;
    // An embedded page of the application's own origin.
    std::string url;
    std::string title;
    LogicalSize inner_size;
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalSize> max_inner_size;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool decorations = true;
    bool shadow = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool drag_drop_enabled = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    // None: the window follows the system appearance.
    std::optional<std::string> theme;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    std::optional<std::string> background_color;
    std::optional<std::string> user_agent;
    std::optional<std::string> data_directory;
    // None: available in development builds only.
    std::optional<bool> devtools;
};

// One directive: its name and its sources in order.
struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

struct ContentSecurityPolicy {
    std::vector<CspDirective> directives;

    // The policy as one header value: "name source source; name source ...".
    std::string text() const;
    // The same with `script_sources` added after the configured sources of script-src.
    std::string text_with_script_sources(std::span<const std::string> script_sources) const;
};

struct AppConfig {
    Identity identity;
    BuildSettings build;
    BundleSettings bundle;
    std::vector<WindowConfig> windows;
    ContentSecurityPolicy csp;
};

// The origin of the pages served from the embedded assets (the custom URI scheme).
inline constexpr std::string_view kAppOrigin = "orvanta://localhost";
// The web view's command channel in its http form, the last source of connect-src.
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";

AppConfig app_config();
PackageInfo package_info();

}  // namespace orvanta::config
