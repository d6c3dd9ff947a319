/*
 * Builds the GTK and WebKit side of the program, carries the pages' commands in and events back
 * out, and takes everything down in a fixed order. Hooks made during construction tie the platform
 * layer to the Shell, so its calls end in Shell methods. The window map is shared with other
 * threads and guarded by a mutex, while scripts for a page are posted to the main thread. Commands
 * that arrive while the engine opens are queued and later replayed in the order they came.
 */
#include "shell/shell.h"

#include <unistd.h>

#include <cstdlib>

#include "commands/dispatcher.h"
#include "commands/event_table.h"
#include "commands/file_choice.h"
#include "commands/service_options.h"
#include "engine/api/engine.h"
#include "model/json.h"
#include "platform/gtk/main_thread.h"
#include "runtime/log.h"
#include "shell/cli_install.h"
#include "shell/ipc_bridge.h"
#include "shell/setup.h"
#include "shell/web_window.h"

namespace orvanta::shell {

namespace gtk = platform::gtk;

namespace {

// The kernel's link names the running binary itself, so the answer does not depend on argv[0],
// PATH or the working directory. An unreadable link gives nullopt, which the callers treat as "not
// found".
std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

// The installed program's resources folder: share/orvanta-desktop beside the
// prefix's bin folder that holds the program.
std::optional<std::filesystem::path> installed_resource_dir() {
    auto bin = executable_dir();
    // A program in /usr/bin looks for /usr/share/orvanta-desktop. Both the folder name and the
    // existing directory are required, so a build folder that happens to be called bin does not
    // pass for an installation by its name alone.
    if (!bin || bin->filename() != "bin") return std::nullopt;
    auto dir = bin->parent_path() / "share" / "orvanta-desktop";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

CliLocations cli_locations() {
    return {installed_resource_dir(), executable_dir()};
}

// Runs while the Shell is still under construction: `platform` is initialised before
// notifications, auth_windows and tray. The closures hold a bare reference to the Shell, so those
// that use it may be called neither before its constructor is done nor after it is gone.
gtk::GtkPlatformHooks platform_hooks(Shell& shell, const ShellOptions& options) {
    gtk::GtkPlatformHooks hooks;
    hooks.emit = [&shell](std::string_view label, std::string_view event,
                          const std::string& payload) {
        return shell.emit_to(label, event, payload);
    };
    hooks.apply_menu_and_tray = [&shell](mail_core::model::Settings s) {
        shell.apply_menu_and_tray(s);
    };
    hooks.set_menu_state = [&shell](bool has_message) { shell.set_menu_state(has_message); };
    hooks.set_tray_title = [&shell](std::string_view title) { return shell.set_tray_title(title); };
    hooks.request_notification_permission = [&shell] {
        return shell.notifications.request_permission();
    };
    hooks.cli_status = [] { return shell::cli_status(cli_locations(), process_cli_environment()); };
    hooks.install_cli = [] {
        return shell::install_cli(cli_locations(), process_cli_environment());
    };
    hooks.open_auth_window = [&shell](const std::string& provider,
                                      const std::optional<std::string>& language) {
        return shell.auth_windows.open(provider, language);
    };
    hooks.close_auth_window = [&shell] { shell.auth_windows.close(); };
    hooks.submit_auth_code = [&shell](std::string_view webview_label, const std::string& code) {
        return shell.auth_windows.submit(webview_label, code);
    };
    hooks.launch_uri = options.launch_uri;
    hooks.user_paste_life = options.timings.user_paste_life;
    return hooks;
}

// The folder of the web-process module: beside the program in a build tree,
// under the prefix's lib folder when installed.
std::optional<std::filesystem::path> web_extension_dir() {
    auto found = executable_dir();
    if (!found) return std::nullopt;
    const auto bin = *found;
    std::error_code ec;
    for (auto dir : {bin / "web-extension", bin.parent_path() / "lib" / "orvanta-desktop"})
        if (std::filesystem::exists(dir / "liborvanta-web-extension.so", ec)) return dir;
    return std::nullopt;
}

// The release check and sender icons go to the build's services, or nowhere under
// VTX_TEST_OFFLINE (the desktop tests, which must not reach outside the machine).
std::shared_ptr<const commands::ServiceOptions> services_from_environment() {
    const char* offline = std::getenv("VTX_TEST_OFFLINE");
    // Any non-empty value counts, "0" included. Unset and empty are treated alike and give a null
    // pointer, which means no override.
    if (offline && *offline) return commands::offline_services();
    return nullptr;
}

bool runs_installed(const ShellOptions& options) {
    // The explicit option wins in both directions: a stored `false` returns here even when the
    // installed folders exist. The folder layout is asked next, and the build option decides last.
    if (options.installed) return *options.installed;
    if (installed_resource_dir()) return true;
#ifdef ORVANTA_INSTALLED_MODE
    return true;
#else
    return false;
#endif
}

std::string scheme_name() {
    std::string_view origin = config::kAppOrigin;
    return std::string(origin.substr(0, origin.find(':')));
}

}  // namespace

// Members are initialised in the order shell.h declares them, whatever the order here. `installed`
// and the hooks read the `options` member, and `env` takes app_state, platform and the runtime's
// executor, so moving a declaration in the header can hand out something not yet built.
Shell::Shell(config::AppContext context_, ShellOptions options_)
    : context(std::move(context_)),
      options(std::move(options_)),
      installed(runs_installed(options)),
      platform(platform_hooks(*this, options)),
      env{app_state, platform, runtime.get_executor(), services_from_environment()},
      uploads(options.timings.upload_ticket_life),
      notifications(*this, options.timings.notifications) {
    commands::connect_file_choices(platform, app_state);
}

Shell::~Shell() {
    shut_down();
}

GdkPixbuf* Shell::app_icon(int size) const {
    std::optional<std::string> svg;
    for (auto path : {"app-icon.svg", "/app-icon.svg"})
        if (!svg) svg = context.assets.get(path);
    if (!svg) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The size has to be set before any data is written, so that the SVG is drawn at that size.
    gdk_pixbuf_loader_set_size(loader, size, size);
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it returns. This extra reference keeps it alive past the
        // unref of the loader below and is the one the caller must release.
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

void Shell::create_windows() {
    // Every window carries the program's icon for the window manager, also when
    // the program runs from the build tree with no installed icon to find.
    GList* icons = nullptr;
    // Sizes that cannot be drawn are skipped. GTK takes its own references to the icons, so the
    // list and the references from app_icon are released right after.
    for (int size : {16, 32, 48, 64, 128})
        if (GdkPixbuf* icon = app_icon(size)) icons = g_list_append(icons, icon);
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);

    web_context = webkit_web_context_new();
    // One page per window, no history: the smallest caches.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // WebKit needs this directory before it starts a web process, so it is set before the windows
    // are made. Without the module the windows still come up, but their pages cannot call
    // commands.
    if (auto dir = web_extension_dir())
        webkit_web_context_set_web_extensions_directory(web_context, dir->c_str());
    else
        mail_core::log::logger("orvanta_lib")->error("找不到页面进程模块，界面无法调用命令");
    const auto scheme = scheme_name();
    webkit_web_context_register_uri_scheme(
        web_context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            handle_scheme_request(*static_cast<Shell*>(data), request);
        },
        this, nullptr);
    // A secure context, so the page has the clipboard and notification APIs.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(web_context), scheme.c_str());

    for (const auto& config : context.config.windows) {
        if (!config.create) continue;
        auto window = std::make_unique<WebWindow>(*this, config);
        if (options.on_window_created) options.on_window_created(*this, *window);
        // The lock covers just the insertion. The window's constructor and on_window_created run
        // without it, because a callback that asks window() would otherwise block on the same
        // non-recursive mutex; until the insertion, window() does not find the new label.
        std::lock_guard lock(windows_mutex_);
        windows_.emplace(config.label, std::move(window));
    }
}

mail_core::Result<void> Shell::open_external_window(config::WindowConfig config,
                                                    ExternalPage page) {
    if (!app || !web_context)
        return mail_core::fail(mail_core::ErrorKind::other,
                               std::string("the program has no windows yet"));
    // The new window is built completely before the old one of that label is touched, so a failure
    // leaves the map as it was.
    auto window = std::make_unique<WebWindow>(*this, config, std::move(page));
    if (!window->gtk_window() || !window->view())
        return mail_core::fail(mail_core::ErrorKind::other,
                               std::string("the window could not be made"));
    if (options.on_window_created) options.on_window_created(*this, *window);
    window->load();
    window->present();
    std::lock_guard lock(windows_mutex_);
    // First frees replaced windows that GTK has since destroyed. The old holder of the label then
    // either moves to closing_, if its GTK window still lives, or is freed by the erase.
    std::erase_if(closing_, [](const auto& w) { return !w->gtk_window(); });
    if (auto old = windows_.find(config.label); old != windows_.end()) {
        if (old->second->gtk_window()) closing_.push_back(std::move(old->second));
        windows_.erase(old);
    }
    windows_.emplace(config.label, std::move(window));
    return {};
}

// An entry whose GTK window is gone counts as absent, though it still sits in the map. The lock
// ends with the call and does not protect the returned pointer, so other threads should test it
// for null and leave its use to the main thread, as emit_to does.
WebWindow* Shell::window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() || !it->second->gtk_window() ? nullptr : it->second.get();
}

mail_core::Result<void> Shell::emit_to(std::string_view label, std::string_view event,
                                       std::string payload_json) {
    // This check lets the caller learn of a missing window at once. Success means the script was
    // queued: the window is looked up again on the main thread, and the event is dropped if it
    // closed meanwhile.
    if (!window(label))
        return mail_core::fail(mail_core::ErrorKind::other,
                               "no window labelled " + std::string(label));
    // Dumping the name as JSON quotes and escapes it for the script. The payload goes in as it
    // stands, so it must already be valid JSON text: `{"done":3}` becomes the second argument as
    // an object literal.
    auto name = mail_core::model::json::dump(commands::Json(std::string(event)));
    if (!name) return mail_core::fail(name.error());
    // Into the page's listener (the transport's __orvantaEmit); evaluated script is
    // not subject to the page's content security policy.
    std::string script =
        "window.__orvantaEmit && window.__orvantaEmit(" + *name + ", " + payload_json + ");";
    gtk::post_to_main([this, label = std::string(label), script = std::move(script)] {
        if (auto* w = window(label)) w->evaluate(script);
    });
    return {};
}

mail_core::Result<void> Shell::emit_to_all(std::string_view event,
                                           const std::string& payload_json) {
    // Labels are copied first because emit_to takes windows_mutex_ itself through window(). One
    // successful delivery makes the whole call succeed; otherwise the last failure is returned, or
    // the default error when there was no window to try.
    std::vector<std::string> labels;
    {
        std::lock_guard lock(windows_mutex_);
        for (const auto& [label, w] : windows_)
            if (!w->external()) labels.push_back(label);
    }
    bool delivered = false;
    mail_core::Error error("no window to deliver to");
    for (const auto& label : labels) {
        if (auto sent = emit_to(label, event, payload_json))
            delivered = true;
        else
            error = std::move(sent).error();
    }
    if (!delivered) return mail_core::fail(std::move(error));
    return {};
}

void Shell::dispatch(commands::Invocation invocation) {
    if (engine_opening) {
        waiting_for_engine_.push_back(std::move(invocation));
        // A page that asks while the upgrade runs hears where it stands.
        emit_upgrade();
        return;
    }
    if (!commands::dispatch_command(invocation, env))
        invocation.reply.reject(commands::Json(commands::not_found_text(invocation.name)));
}

void Shell::flush_waiting_commands() {
    // The queue is emptied before replaying, since dispatch may append to it. engine_opening must
    // be cleared before this call, or each command is simply queued again.
    auto waiting = std::move(waiting_for_engine_);
    waiting_for_engine_.clear();
    for (auto& invocation : waiting) dispatch(std::move(invocation));
}

void Shell::emit_upgrade() {
    if (!upgrade_progress) return;
    (void)emit_to(config::kMainWindowLabel, page_events::upgrade,
                  upgrade_payload(*upgrade_progress, native_language(menu_state)));
}

void Shell::shut_down() {
    // The flag makes a second call, such as the destructor's after an explicit one, return at
    // once.
    if (shut_down_) return;
    shut_down_ = true;
    abandon_engine_opening(*this);
    waiting_for_engine_.clear();
    tray.reset();
    tray_exists_.store(false);
    notifications.release_all();
    // The engine is stopped while the runtime still runs, because its background work needs the
    // executor to finish. Nothing is registered if the setup step did not get that far.
    if (auto state = app_state.lookup_app_state())
        mail_core::engine::shutdown_engine(*state->engine, options.timings.engine_shutdown);
    runtime.stop();
    // The windows are swapped out so that their destructors run without the mutex. Web processes
    // end first, then the windows go, and the context their views share is released last.
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> closing;
    {
        std::lock_guard lock(windows_mutex_);
        closing.swap(windows_);
    }
    for (auto& [label, w] : closing)
        if (w->view()) webkit_web_view_terminate_web_process(w->view());
    closing.clear();
    if (web_context) {
        g_object_unref(web_context);
        web_context = nullptr;
    }
}

}  // namespace orvanta::shell
