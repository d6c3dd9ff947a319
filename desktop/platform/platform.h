// What the commands need of the window framework, as one interface: the pasteboard
// and whether the user pasted, the dock badge and tray title, the menu state and
// the menu and tray of the settings, the authorisation-code window, notification
// permission, the command-line tool's link, and the paths the user chose in the
// native save dialog. The desktop shell implements it with GTK; tests use a
// recording fake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/settings.h"
#include "result.h"
#include "runtime/runtime.h"

namespace orvanta::platform {

using mail_core::Result;
using Json = mail_core::model::json::Json;
template <class T>
using awaitable = mail_core::runtime::awaitable<T>;

class Platform {
  public:
    virtual ~Platform() = default;

    // The pasteboard's items in order, each the item's string for the file-URL
    // type (none for an item without one); none when the pasteboard has no item
    // list. Main thread.
    virtual std::optional<std::vector<std::optional<std::string>>> pasteboard_file_urls() = 0;

    // Takes the record of the user having pasted into the main window (a paste key,
    // the Edit menu's or the context menu's paste): true once after such a paste
    // made a short time ago, false when the user made none since the last take or
    // it is older. A page that reads the pasteboard without the user pasting gets
    // no such record. Main thread.
    virtual bool take_user_paste() = 0;

    // How many key presses the main window's view has been given so far. The view
    // hands keys and clicks to its page in separate queues; a page that got a click
    // compares this with the keys it has seen to know whether keys typed before the
    // click are still on their way. Main thread.
    virtual std::uint64_t typed_key_count() = 0;

    // Sets the title of the tray icon "main" (the empty text clears it); false when
    // no such tray icon exists. Main thread; a failure to set is ignored.
    virtual bool set_tray_title(std::string_view title) = 0;

    // Posts to the main thread, through the calling window, the dock badge label
    // (none: empty label, then removed) and a redraw of the dock tile. An error
    // when the work could not be posted.
    virtual Result<void> post_dock_badge(std::string_view window_label,
                                         std::optional<std::int64_t> label) = 0;

    // Posts apply_menu_and_tray with a copy of the saved settings to the main
    // thread and returns without waiting; a failure to post is ignored.
    virtual void post_apply_menu_and_tray(mail_core::model::Settings settings) = 0;

    // The menu items that need an open message.
    virtual void set_menu_state(bool has_message) = 0;

    // The authorisation-code window hands a code to the main window. The checks
    // (allowed origin, a code being awaited, its format) and their texts are the
    // shell's.
    virtual Result<void> submit_auth_code(std::string_view webview_label, std::string code) = 0;
    virtual awaitable<Result<void>> open_auth_window(std::string provider,
                                                     std::optional<std::string> lang) = 0;
    virtual awaitable<Result<void>> close_auth_window() = 0;
    virtual awaitable<bool> request_notification_permission() = 0;

    // The command-line tool's link, as the JSON form of the shell's CliStatus.
    virtual awaitable<Result<Json>> cli_status() = 0;
    virtual awaitable<Result<Json>> install_cli() = 0;

    // Takes the record of `path` having been chosen by the user in the native save
    // dialog: true once for each such choice, false for any other path.
    virtual bool take_save_choice(const std::filesystem::path& path) = 0;

    // Reports the files the user picks in the native open dialog or drops on the
    // window: the shell calls the listener set here with their paths, on any
    // thread. Setting a listener replaces the previous one.
    using FileChoiceListener = std::function<void(const std::vector<std::filesystem::path>&)>;
    virtual void on_files_chosen(FileChoiceListener listener) = 0;

    // Opens a file with the system's default application for its type; the
    // opener's error text on failure.
    virtual Result<void> open_file(const std::filesystem::path& path) = 0;

    // Emits an interface event to the one window with `window_label`; an event that
    // cannot be delivered is dropped. Any thread.
    virtual void emit_to_window(std::string_view window_label, std::string_view event,
                                Json payload) = 0;
    // Opens an address with the system's default handler (the user's browser); the
    // opener's error text when it cannot.
    virtual Result<void> open_url(const std::string& url) = 0;
    // The clipboard's text; none when it holds none or cannot be read.
    virtual std::optional<std::string> clipboard_text() = 0;
};

}  // namespace orvanta::platform
