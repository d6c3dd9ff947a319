/*
 * Carries out the platform operations by three routes: GTK and GIO calls made through
 * call_on_main, hooks supplied by the shell, and small records kept in the object. mutex_ guards
 * the save choices, the listener and the paste time; the key records have no lock and rely on
 * staying on the main thread. A missing hook leads to an error, a fixed answer or no action,
 * depending on the operation.
 */
#include "platform/gtk/gtk_platform.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "platform/gtk/main_thread.h"

namespace orvanta::platform::gtk {

using mail_core::fail;

std::string not_available_text(std::string_view operation) {
    return fmt::format("{} is not available in this build", operation);
}

bool openable_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    for (auto& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (scheme == "mailto") return true;
    return (scheme == "http" || scheme == "https") && url.substr(colon + 1, 2) == "//";
}

Result<void> launch_default_for_uri(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(mail_core::ErrorKind::other, std::move(text));
}

GtkPlatform::GtkPlatform(GtkPlatformHooks hooks) : hooks_(std::move(hooks)) {
    // With these two defaults set, launch and the paste methods call their hooks unchecked; the
    // other hooks may stay empty and are tested at each use.
    if (!hooks_.launch_uri) hooks_.launch_uri = launch_default_for_uri;
    if (!hooks_.steady_now) hooks_.steady_now = [] { return std::chrono::steady_clock::now(); };
}

void GtkPlatform::record_save_choice(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // A path chosen twice is stored twice, so each choice can be taken once.
    save_choices_.insert(path);
}

void GtkPlatform::report_chosen_files(const std::vector<std::filesystem::path>& paths) {
    FileChoiceListener listener;
    {
        std::lock_guard lock(mutex_);
        listener = files_chosen_;
    }
    // Called on a copy outside the lock, so that a listener can call methods that take mutex_
    // without deadlocking.
    if (listener && !paths.empty()) listener(paths);
}

bool GtkPlatform::note_typed_key(std::uint32_t time, std::uint16_t keycode) {
    const std::pair key{time, keycode};
    // The pair (1000, 38) is counted once and refused when it comes again. A time of 0 cannot tell
    // presses apart, so such a press is counted each time, and the zeroed initial slots never
    // match.
    if (time != 0 && std::ranges::find(recent_keys_, key) != recent_keys_.end()) return false;
    recent_keys_[next_recent_] = key;
    // After slot 63, (63 + 1) % 64 returns to slot 0, the oldest press.
    next_recent_ = (next_recent_ + 1) % recent_keys_.size();
    ++typed_keys_;
    return true;
}

void GtkPlatform::note_user_paste() {
    const auto now = hooks_.steady_now();
    std::lock_guard lock(mutex_);
    user_pasted_at_ = now;
}

bool GtkPlatform::take_user_paste() {
    std::optional<std::chrono::steady_clock::time_point> at;
    {
        std::lock_guard lock(mutex_);
        // Cleared even when too old, so a paste answers at most one take.
        at = std::exchange(user_pasted_at_, std::nullopt);
    }
    // The limit is inclusive: by default an age of 5000 ms counts and 5001 ms does not.
    return at && hooks_.steady_now() - *at <= hooks_.user_paste_life;
}

// None covers both a clipboard without a URI list and a main thread that did not answer in time,
// as value_or merges the two. GTK runs the main loop during its wait, so other handlers can run
// before the read returns.
std::optional<std::vector<std::optional<std::string>>> GtkPlatform::pasteboard_file_urls() {
    auto read = [] {
        std::optional<std::vector<std::optional<std::string>>> items;
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gchar** uris = gtk_clipboard_wait_for_uris(clipboard);
        if (!uris) return items;
        items.emplace();
        for (gchar** u = uris; *u; ++u) items->emplace_back(std::string(*u));
        g_strfreev(uris);
        return items;
    };
    return call_on_main(read, hooks_.main_thread_wait).value_or(std::nullopt);
}

std::optional<std::string> GtkPlatform::clipboard_text() {
    auto read = [] {
        std::optional<std::string> text;
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (gchar* t = gtk_clipboard_wait_for_text(clipboard)) {
            text = t;
            g_free(t);
        }
        return text;
    };
    return call_on_main(read, hooks_.main_thread_wait).value_or(std::nullopt);
}

bool GtkPlatform::set_tray_title(std::string_view title) {
    return hooks_.set_tray_title && hooks_.set_tray_title(title);
}

Result<void> GtkPlatform::post_dock_badge(std::string_view, std::optional<std::int64_t>) {
    // Linux desktops have no dock tile to label; the unread count reaches the tray
    // icon's title through DockBadge::apply.
    return {};
}

void GtkPlatform::post_apply_menu_and_tray(mail_core::model::Settings settings) {
    if (!hooks_.apply_menu_and_tray) return;
    // The task owns its copies of the hook and the settings, so it needs nothing from this object
    // when it runs.
    post_to_main([apply = hooks_.apply_menu_and_tray, s = std::move(settings)]() mutable {
        apply(std::move(s));
    });
}

void GtkPlatform::set_menu_state(bool has_message) {
    // Runs on the caller's thread, so the caller must already be on the main thread.
    if (hooks_.set_menu_state) hooks_.set_menu_state(has_message);
}

Result<void> GtkPlatform::submit_auth_code(std::string_view webview_label, std::string code) {
    if (!hooks_.submit_auth_code)
        return fail(mail_core::ErrorKind::other, not_available_text("submit_auth_code"));
    return hooks_.submit_auth_code(webview_label, code);
}

// The arguments are taken by value so that they live in the coroutine frame. The hook is a plain
// call that holds the running thread until it returns.
awaitable<Result<void>> GtkPlatform::open_auth_window(std::string provider,
                                                      std::optional<std::string> lang) {
    if (!hooks_.open_auth_window)
        co_return fail(mail_core::ErrorKind::other, not_available_text("open_auth_window"));
    co_return hooks_.open_auth_window(provider, lang);
}

awaitable<Result<void>> GtkPlatform::close_auth_window() {
    if (!hooks_.close_auth_window)
        co_return fail(mail_core::ErrorKind::other, not_available_text("close_auth_window"));
    hooks_.close_auth_window();
    co_return Result<void>{};
}

awaitable<bool> GtkPlatform::request_notification_permission() {
    // Without a hook the answer is yes, not an error.
    if (!hooks_.request_notification_permission) co_return true;
    co_return co_await hooks_.request_notification_permission();
}

awaitable<Result<Json>> GtkPlatform::cli_status() {
    if (!hooks_.cli_status)
        co_return fail(mail_core::ErrorKind::other, not_available_text("get_cli_status"));
    co_return hooks_.cli_status();
}

awaitable<Result<Json>> GtkPlatform::install_cli() {
    if (!hooks_.install_cli)
        co_return fail(mail_core::ErrorKind::other, not_available_text("install_cli"));
    co_return hooks_.install_cli();
}

bool GtkPlatform::take_save_choice(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    auto it = save_choices_.find(path);
    if (it == save_choices_.end()) return false;
    // Erasing by iterator removes one entry; erasing by value would drop every choice of this
    // path.
    save_choices_.erase(it);
    return true;
}

void GtkPlatform::on_files_chosen(FileChoiceListener listener) {
    std::lock_guard lock(mutex_);
    files_chosen_ = std::move(listener);
}

Result<void> GtkPlatform::launch(const std::string& uri) {
    // Copies: after a timed-out wait the call may still run.
    auto launched = call_on_main([launch = hooks_.launch_uri, uri] { return launch(uri); },
                                 hooks_.main_thread_wait);
    // The task stays posted after the wait runs out, so the URI may still open after this error.
    if (!launched)
        return fail(mail_core::ErrorKind::other, std::string("the main thread did not answer"));
    return *launched;
}

Result<void> GtkPlatform::open_file(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string text = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return launch(text);
}

Result<void> GtkPlatform::open_url(const std::string& url) {
    if (!openable_url(url))
        return fail(mail_core::ErrorKind::other,
                    fmt::format("not a link that can be opened: {}", url));
    return launch(url);
}

void GtkPlatform::emit_to_window(std::string_view window_label, std::string_view event,
                                 Json payload) {
    if (!hooks_.emit) return;
    auto text = mail_core::model::json::dump(payload);
    if (!text) return;
    (void)hooks_.emit(window_label, event, *text);
}

}  // namespace orvanta::platform::gtk
