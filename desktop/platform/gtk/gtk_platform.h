// The Platform of the Linux desktop program, over GTK and GIO: the clipboard, its
// file list and the user's pastes, the system opener, the paths chosen in the
// native dialogs or dropped on the window, and events into the shell's windows.
// What the shell owns (its windows, the menu state, applying the settings, the
// tray icon, notifications, the authorisation window, the command-line link) it
// hands in as hooks; an operation without its hook answers that it is not
// available.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace orvanta::platform::gtk {

struct GtkPlatformHooks {
    // Delivers an event with its payload as JSON text to the window `label`.
    std::function<Result<void>(std::string_view label, std::string_view event,
                               const std::string& payload_json)>
        emit;
    // apply_menu_and_tray with saved settings; called on the main thread.
    std::function<void(mail_core::model::Settings)> apply_menu_and_tray;
    // set_menu_state; called on the main thread.
    std::function<void(bool has_message)> set_menu_state;
    // Sets the title of the tray icon "main" on the main thread; false when there
    // is no tray icon. Any thread.
    std::function<bool(std::string_view title)> set_tray_title;
    // The request_notification_permission command's work; its answer.
    std::function<awaitable<bool>()> request_notification_permission;
    // The command-line tool's link: its status, and installing it. Blocking file
    // work; called on the async runtime.
    std::function<Result<Json>()> cli_status;
    std::function<Result<Json>()> install_cli;
    // The authorisation-code window: opening it (any thread; it waits for the
    // main thread), asking it to close, and a code handed in (main thread).
    std::function<Result<void>(const std::string& provider,
                               const std::optional<std::string>& language)>
        open_auth_window;
    std::function<void()> close_auth_window;
    std::function<Result<void>(std::string_view webview_label, const std::string& code)>
        submit_auth_code;
    // Opens a URI with the system's default handler (the default launches it
    // through GIO); called on the main thread. Tests record instead.
    std::function<Result<void>(const std::string& uri)> launch_uri;
    // How long a call from another thread waits for the main thread.
    std::chrono::milliseconds main_thread_wait = std::chrono::seconds(5);
    // How long the user's paste counts for the next read of the clipboard's file
    // list: the page reads it while handling that paste, so a paste that read no
    // files (text) gives nothing to a later read.
    std::chrono::milliseconds user_paste_life = std::chrono::seconds(5);
    // The monotonic clock the paste's age is measured on; the steady clock when
    // unset (tests set their own).
    std::function<std::chrono::steady_clock::time_point()> steady_now;
};

// The schemes that are ever handed to the system opener.
bool openable_url(std::string_view url);

// Opens `uri` with GIO's default application for it; the error's text on failure.
Result<void> launch_default_for_uri(const std::string& uri);

class GtkPlatform final : public Platform {
  public:
    explicit GtkPlatform(GtkPlatformHooks hooks);

    // What the shell's dialogs, drops and pastes report.
    void record_save_choice(const std::filesystem::path& path);
    void report_chosen_files(const std::vector<std::filesystem::path>& paths);
    // The user pasted into the main window: a paste key reached it, or the Edit
    // menu's or the context menu's paste item was chosen. It counts for the next
    // take_user_paste within user_paste_life. Main thread.
    void note_user_paste();
    // A key press reached the main window's view (the same press again, as the
    // view hands on a key its page left unhandled, counts once). Returns false
    // for such a press handed back. Main thread.
    bool note_typed_key(std::uint32_t time, std::uint16_t keycode);

    std::optional<std::vector<std::optional<std::string>>> pasteboard_file_urls() override;
    bool take_user_paste() override;
    std::uint64_t typed_key_count() override { return typed_keys_; }
    bool set_tray_title(std::string_view title) override;
    Result<void> post_dock_badge(std::string_view window_label,
                                 std::optional<std::int64_t> label) override;
    void post_apply_menu_and_tray(mail_core::model::Settings settings) override;
    void set_menu_state(bool has_message) override;
    Result<void> submit_auth_code(std::string_view webview_label, std::string code) override;
    awaitable<Result<void>> open_auth_window(std::string provider,
                                             std::optional<std::string> lang) override;
    awaitable<Result<void>> close_auth_window() override;
    awaitable<bool> request_notification_permission() override;
    awaitable<Result<Json>> cli_status() override;
    awaitable<Result<Json>> install_cli() override;
    bool take_save_choice(const std::filesystem::path& path) override;
    void on_files_chosen(FileChoiceListener listener) override;
    Result<void> open_file(const std::filesystem::path& path) override;
    void emit_to_window(std::string_view window_label, std::string_view event,
                        Json payload) override;
    Result<void> open_url(const std::string& url) override;
    std::optional<std::string> clipboard_text() override;

  private:
    Result<void> launch(const std::string& uri);

    GtkPlatformHooks hooks_;
    std::mutex mutex_;
    std::multiset<std::filesystem::path> save_choices_;
    FileChoiceListener files_chosen_;
    std::optional<std::chrono::steady_clock::time_point> user_pasted_at_;
    std::uint64_t typed_keys_ = 0;
    // The last presses counted (time, key code): the view hands a key back once
    // its page has answered, which may be after later keys were counted.
    std::array<std::pair<std::uint32_t, std::uint16_t>, 64> recent_keys_{};
    std::size_t next_recent_ = 0;
};

// "{} is not available in this build": the answer of an operation whose native
// side this build does not have.
std::string not_available_text(std::string_view operation);

}  // namespace orvanta::platform::gtk
