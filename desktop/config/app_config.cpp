/*
 * Supplies the application's fixed configuration as plain values: identity, build and bundle
 * settings, the main window and the content security policy. app_config() assembles a fresh copy
 * on each call from the helpers here. The policy stays a list of directives until it is rendered
 * as text, so script sources can still be added at that point.
 */
#include "config/app_config.h"

namespace orvanta::config {

namespace {

WindowConfig main_window() {
    WindowConfig w;
    w.label = "main";
    w.create = true;
    w.url = "index.html";
    // Set although the title bar never draws it: the window list and task switcher show it.
    w.title = "Orvanta";
    w.inner_size = {1280, 820};
    w.min_inner_size = LogicalSize{960, 600};
    w.center = true;
    // The page draws the whole window area and marks its own drag regions.
    w.title_bar_style = TitleBarStyle::overlay;
    w.hidden_title = true;
    w.accept_first_mouse = true;
    w.drag_drop_enabled = true;
    w.allow_link_preview = true;
    return w;
}

// Images may come from any https host, while scripts are limited to the app's own origin. Inline
// styles are allowed; inline scripts are not.
ContentSecurityPolicy content_security_policy() {
    return {{
        {"default-src", {"'self'"}},
        {"script-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:", "blob:", "https:"}},
        {"frame-src", {"'self'"}},
        {"font-src", {"'self'", "data:"}},
        {"connect-src", {"'self'", "ipc:", std::string(kIpcHttpOrigin)}},
    }};
}

// Appends to what is already there: after "default-src 'self'" a script-src with one extra source
// X gives "default-src 'self'; script-src 'self' X".
void append_directive(std::string& out, const CspDirective& d, std::span<const std::string> extra) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += ' ' + s;
    for (const auto& s : extra) out += ' ' + s;
}

}  // namespace

std::string ContentSecurityPolicy::text() const {
    return text_with_script_sources({});
}

// The extra sources go to script-src alone; a policy without that directive would silently drop
// them.
std::string ContentSecurityPolicy::text_with_script_sources(
    std::span<const std::string> script_sources) const {
    std::string out;
    for (const auto& d : directives)
        append_directive(out, d,
                         d.name == "script-src" ? script_sources : std::span<const std::string>{});
    return out;
}

AppConfig app_config() {
    AppConfig c;
    c.identity = {"orvanta", "0.1.21", "com.vortaplex.orvanta", "orvanta"};
    c.build = {"../dist", "http://localhost:1430"};
    c.bundle = {{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                 "icons/icon.ico"},
                "10.13"};
    c.windows.push_back(main_window());
    c.csp = content_security_policy();
    return c;
}

// The version appears here as text and as numbers, and again in app_config(), so all three must
// change together.
PackageInfo package_info() {
    return {"orvanta", "0.1.21", {0, 1, 21}};
}

}  // namespace orvanta::config
