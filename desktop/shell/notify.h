// New-mail notifications: the records the engine-event bridge builds from a
// NewMail event (at most three single messages and one summary), the white-space
// rule their texts follow, and the hand-over to the notification service.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/events.h"

namespace orvanta::shell {

// The message a click on a single-message notification opens.
struct NotificationTarget {
    std::string account_id;
    std::string message_id;
    bool operator==(const NotificationTarget&) const = default;
};

struct NativeNotification {
    std::string title;
    std::string subtitle;  // empty: none
    std::string body;
    std::optional<NotificationTarget> target;
    bool operator==(const NativeNotification&) const = default;
};

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without white space at either end.
std::string_view trim_white_space(std::string_view text);

// A snippet as a notification body: runs of white space become one space, the
// first 60 characters make the first line, characters 61 to 120 a second one,
// with "…" appended when there were more.
std::string notification_body(std::string_view snippet);

// The notifications of one NewMail event in `language`, in delivery order: one per
// summary of the event's list (its newest summary when the list is empty), at most
// three, then one summary of the rest when the count is larger.
std::vector<NativeNotification> new_mail_notifications(
    const mail_core::engine::EngineEvent::NewMail& event, std::string_view language);

// Whether notifications go through the notification center (set once it has
// authorised them); otherwise through the plugin channel.
extern std::atomic<bool> notification_center_authorized;

// Whether the program runs installed (the layout the install step lays out),
// which is where the notification center is used.
bool running_from_app_bundle();

// The channel's name for the new-mail log line.
std::string_view notification_channel_name();

// Posts one notification. Any thread; failures are logged, never reported.
void deliver_notification(const NativeNotification& notification);

// The notification VTX_TEST_NOTIFY asks for at start. Runs on the async runtime.
void send_test_notification();

}  // namespace orvanta::shell
