// A Platform for tests: records every call, answers from fields the test sets, and
// lets a test hold request_notification_permission open until it releases it.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "runtime/notifier.h"

namespace orvanta::platform::testing {

// Stands in for the desktop shell by noting each request in log_ or a field beside it and
// answering at once from values the test chose. Records and simulated user actions share mutex_,
// so code under test may call from other threads while the test reads. Fields such as pasteboard
// and clipboard are read without that lock, so a test sets them before such calls can run. The
// test plays the user through choose_files, user_pastes and choose_save_path, then inspects the
// copies that log() and opened() return.
class RecordingPlatform : public Platform {
  public:
    // Answers.
    std::optional<std::vector<std::optional<std::string>>> pasteboard;
    bool has_tray_icon = false;
    std::optional<std::string> dock_post_error;
    // When set, request_notification_permission waits for release_permission().
    bool hold_permission = false;
    std::optional<std::string> clipboard;
    // When set, open_url fails with it.
    std::optional<std::string> open_url_error;
    // Called with every address open_url is asked to open (after recording it).
    std::function<void(const std::string&)> on_open_url;

    struct Emitted {
        std::string window;
        std::string event;
        Json payload;
    };

    // Records.
    struct Log {
        std::vector<std::string> tray_titles;
        // One entry for each accepted post; an empty entry is a post without a label, which
        // differs from no post at all.
        std::vector<std::optional<std::int64_t>> dock_badges;
        std::vector<mail_core::model::Settings> applied_settings;
        std::vector<bool> menu_states;
        // Keeps the relative order of dock, authorisation, permission and command-line calls. Tray
        // titles, menu states and emitted events go to their own lists, so their order against
        // these is not recorded.
        std::vector<std::string> calls;
        std::vector<Emitted> emitted;
        std::vector<std::string> opened_urls;
    };
    Log log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

    void choose_save_path(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        // A set: choosing the same path twice before it is taken still allows only one take.
        save_choices_.insert(path);
    }
    void release_permission() { permission_.notify(); }
    // The user pastes into the main window (a paste key or a menu's paste item).
    void user_pastes() {
        std::lock_guard lock(mutex_);
        // A flag, not a count: two pastes before take_user_paste give one true answer.
        user_pasted_ = true;
    }
    // The user picks (or drops) `paths`: reported to the listener as the shell would.
    void choose_files(const std::vector<std::filesystem::path>& paths) {
        FileChoiceListener listener;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock and called after it is released, because a listener that calls
            // back into this object would otherwise lock mutex_ twice on one thread.
            listener = file_choices_;
        }
        if (listener) listener(paths);
    }
    // When set, open_file fails with this text.
    std::optional<std::string> open_error;
    std::vector<std::filesystem::path> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    void clear_emitted() {
        std::lock_guard lock(mutex_);
        // Empties the emitted events only; the other records keep growing.
        log_.emitted.clear();
    }

    std::optional<std::vector<std::optional<std::string>>> pasteboard_file_urls() override {
        return pasteboard;
    }
    std::uint64_t typed_key_count() override {
        std::lock_guard lock(mutex_);
        // Nothing here raises the count, user_pastes included; it stays at what the test stored.
        return typed_keys;
    }
    bool take_user_paste() override {
        std::lock_guard lock(mutex_);
        // Reads and clears in one locked step, so each paste is reported to one caller and the
        // next call gets false.
        return std::exchange(user_pasted_, false);
    }
    bool set_tray_title(std::string_view title) override {
        // Without a tray icon the title is refused and leaves no record.
        if (!has_tray_icon) return false;
        std::lock_guard lock(mutex_);
        log_.tray_titles.emplace_back(title);
        return true;
    }
    Result<void> post_dock_badge(std::string_view window,
                                 std::optional<std::int64_t> label) override {
        // A refused post returns before recording, so dock_badges holds accepted posts only.
        if (dock_post_error) return mail_core::fail(mail_core::ErrorKind::other, *dock_post_error);
        std::lock_guard lock(mutex_);
        log_.dock_badges.push_back(label);
        // Added under the same lock as the badge, so the nth "dock:" entry belongs to the nth
        // badge. The window name is kept only here.
        log_.calls.push_back("dock:" + std::string(window));
        return {};
    }
    void post_apply_menu_and_tray(mail_core::model::Settings settings) override {
        std::lock_guard lock(mutex_);
        log_.applied_settings.push_back(std::move(settings));
    }
    void set_menu_state(bool has_message) override {
        std::lock_guard lock(mutex_);
        log_.menu_states.push_back(has_message);
    }
    Result<void> submit_auth_code(std::string_view webview, std::string code) override {
        record("submit_auth_code:" + std::string(webview) + ":" + code);
        return {};
    }
    awaitable<Result<void>> open_auth_window(std::string provider,
                                             std::optional<std::string> lang) override {
        // A missing language is written as "-": provider "qq" without one gives
        // "open_auth_window:qq:-".
        record("open_auth_window:" + provider + ":" + lang.value_or("-"));
        co_return Result<void>{};
    }
    awaitable<Result<void>> close_auth_window() override {
        record("close_auth_window");
        co_return Result<void>{};
    }
    awaitable<bool> request_notification_permission() override {
        record("request_notification_permission");
        // The call is recorded before the wait, so a test can see in log() that the request
        // arrived before releasing it. The flag is read once here; clearing it later does not wake
        // a waiting call.
        if (hold_permission) co_await permission_.wait();
        co_return true;
    }
    awaitable<Result<Json>> cli_status() override {
        record("cli_status");
        co_return Json::object();
    }
    awaitable<Result<Json>> install_cli() override {
        record("install_cli");
        co_return Json::object();
    }
    bool take_save_choice(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        // erase returns 1 if the path was present and 0 otherwise, so a choice is used up by its
        // first take and the same path then answers false.
        return save_choices_.erase(path) == 1;
    }

    void on_files_chosen(FileChoiceListener listener) override {
        std::lock_guard lock(mutex_);
        // Holds one listener; a later registration replaces the earlier one.
        file_choices_ = std::move(listener);
    }
    Result<void> open_file(const std::filesystem::path& path) override {
        // A failed open is not added to opened_.
        if (open_error) return mail_core::fail(mail_core::ErrorKind::other, *open_error);
        std::lock_guard lock(mutex_);
        opened_.push_back(path);
        return {};
    }
    void emit_to_window(std::string_view window, std::string_view event, Json payload) override {
        std::lock_guard lock(mutex_);
        log_.emitted.push_back({std::string(window), std::string(event), std::move(payload)});
    }
    Result<void> open_url(const std::string& url) override {
        {
            std::lock_guard lock(mutex_);
            // Recorded before the error check, so refused addresses appear too. The lock ends with
            // this block, which lets on_open_url call log() without deadlock.
            log_.opened_urls.push_back(url);
        }
        if (open_url_error) return mail_core::fail(mail_core::ErrorKind::other, *open_url_error);
        if (on_open_url) on_open_url(url);
        return {};
    }
    std::optional<std::string> clipboard_text() override { return clipboard; }

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        log_.calls.push_back(std::move(call));
    }
    // mutable so that the const readers log() and opened() can lock it.
    mutable std::mutex mutex_;
    Log log_;
    std::set<std::filesystem::path> save_choices_;
    FileChoiceListener file_choices_;
    bool user_pasted_ = false;

  public:
    // What typed_key_count answers.
    std::uint64_t typed_keys = 0;

  private:
    std::vector<std::filesystem::path> opened_;
    mail_core::runtime::Notifier permission_;
};

}  // namespace orvanta::platform::testing
