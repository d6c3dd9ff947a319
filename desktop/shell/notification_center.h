// Native notifications over libnotify (the freedesktop notification service on
// the session bus). Two channels, as on the original platform: the notification
// center, used when the program runs installed and a notification server has
// answered (that answer is the authorisation), posts the title, the subtitle
// and body, a sound and a default action whose click shows the main window and
// opens the message; the plugin channel posts the title and the combined body
// only. libnotify is driven on the main thread, where its signals arrive.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>
#include <vector>

#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "shell/notify.h"

typedef struct _NotifyNotification NotifyNotification;

namespace orvanta::shell {

class Shell;

struct NotificationTimings {
    // How long the server may take to answer the authorisation request.
    std::chrono::milliseconds server_answer{5'000};
    // How long after start the VTX_TEST_NOTIFY notification is posted.
    std::chrono::milliseconds test_notification_delay{6'000};
    // Posted notifications kept referenced until the server closes them (their
    // default action arrives only while they are); beyond this many the oldest
    // goes, so that a server that never closes them does not grow the process.
    std::size_t most_open = 100;
};

class NotificationCenter {
  public:
    NotificationCenter(Shell& shell, NotificationTimings timings);
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Registers the program with libnotify (the plugin's set-up). Main thread.
    void start(std::string_view app_name);
    // The handle clicks use (notification_app_handle): set once, by the setup
    // step when the program runs installed; later calls change nothing.
    void set_click_handle();

    // Asks whether a notification server answers; the answer arrives once.
    // Any thread.
    mail_core::runtime::OneShotReceiver<bool> request_authorization();
    // Waits for the start-up answer, records it and logs it.
    mail_core::runtime::awaitable<void> await_authorization(
        mail_core::runtime::OneShotReceiver<bool> answer);
    // The request_notification_permission command: asks again when installed and
    // records the answer; its own answer is always true.
    mail_core::runtime::awaitable<bool> request_permission();

    // Whether notifications go through the notification center: the program runs
    // installed and the center has authorised them. Otherwise they go through the
    // plugin channel. Any thread.
    bool uses_center() const;
    // The name of that channel for the log lines. Any thread.
    std::string_view channel_name() const;

    // Posts one notification by the channel uses_center chooses.
    // Any thread; failures are logged only.
    void deliver(const NativeNotification& notification);

    // The VTX_TEST_NOTIFY task: a test notification and the badge 3, after the
    // delay.
    mail_core::runtime::awaitable<void> send_test_notification();

    // A click (the action `action`) on the notification `identifier`.
    void handle_click(std::string_view action, std::string_view identifier);

    // Notifications posted to the center and not closed yet (main thread).
    std::size_t open_count() const { return open_.size(); }
    // Drops every reference (at the program's end). Main thread.
    void release_all();

  private:
    void post(const NativeNotification& notification);
    bool body_markup();
    void forget(NotifyNotification* notification);

    Shell& shell_;
    NotificationTimings timings_;
    std::atomic<bool> click_handle_set_{false};
    // The last authorisation answer (none yet: not authorised).
    std::atomic<bool> authorized_{false};
    bool started_ = false;
    // Whether the server reads bodies as markup; asked once a server answers.
    std::optional<bool> markup_;
    std::vector<NotifyNotification*> open_;
};

}  // namespace orvanta::shell
