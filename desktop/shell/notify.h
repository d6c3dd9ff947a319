// New-mail notifications: the records the engine-event bridge builds from a
// NewMail event (at most three single messages and one summary), the white-space
// rule their texts follow, the channel they go by and the identifiers of the
// notification center (notification_center.h posts them).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/events.h"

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

// A snippet as a notification body: runs of white space become one space, the
// first 60 characters make the first line, characters 61 to 120 a second one,
// with "…" appended when there were more.
std::string notification_body(std::string_view snippet);

// The notifications of one NewMail event in `language`, in delivery order: one per
// summary of the event's list (its newest summary when the list is empty), at most
// three, then one summary of the rest when the count is larger.
std::vector<NativeNotification> new_mail_notifications(
    const mail_core::engine::EngineEvent::NewMail& event, std::string_view language);

// The channels' names for the log lines: the notification center's (the installed
// program's, once the center has authorised it) and the plugin's.
inline constexpr std::string_view kCenterChannel = "UNUserNotificationCenter";
inline constexpr std::string_view kPluginChannel = "notification-plugin";

// The identifier of a notification posted to the notification center: a new
// UUID, and with a target "{uuid}|{account id}|{message id}".
std::string notification_identifier(std::string_view uuid,
                                    const std::optional<NotificationTarget>& target);
// The message an identifier names: the text between its first and second "|"
// and everything after the second; none unless both are there and not empty.
std::optional<NotificationTarget> identifier_target(std::string_view identifier);

// The one body a channel without subtitles shows: the subtitle and the body
// joined by a line feed when both are there, else the one that is.
std::string combined_body(const NativeNotification& notification);

}  // namespace orvanta::shell
