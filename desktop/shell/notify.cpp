/*
 * Turns a new-mail event into the texts and click targets of desktop notifications.
 * new_mail_notifications makes a record for each message it shows and, when the event counts more,
 * one summary without a target. notification_identifier packs a target into one string, and
 * identifier_target unpacks it when the notification is clicked. The functions keep no state
 * between calls.
 */
#include "shell/notify.h"

#include <algorithm>
#include <string>

#include "shell/translations.h"
#include "text/case.h"
#include "text/utf8.h"

namespace orvanta::shell {

namespace {

namespace text = mail_core::text;

constexpr std::size_t kSingleNotifications = 3;
constexpr std::size_t kLineLength = 60;

// The code point at byte `i` and the length of its sequence; an ill-formed byte
// counts as one character of its own.
std::size_t char_at(std::string_view s, std::size_t i, char32_t* cp) {
    std::size_t n = text::utf8_sequence_at(s, i, cp);
    // A length of 1 rather than 0 keeps the loop in notification_body moving past an ill-formed
    // byte.
    if (n == 0) {
        *cp = 0xFFFD;
        return 1;
    }
    return n;
}

NativeNotification single(const mail_core::model::MessageSummary& m, std::string_view language) {
    NativeNotification n;
    std::string_view name =
        m.from.name ? text::trim_unicode_white_space(*m.from.name) : std::string_view();
    std::string_view address = text::trim_unicode_white_space(m.from.email);
    // The sender's name wins over the address; a name made only of white space counts as missing,
    // since trimming leaves it empty.
    if (!name.empty())
        n.title = name;
    else if (!address.empty())
        n.title = address;
    else
        n.title = translate(language, "notify.unknown-sender");
    std::string_view subject = text::trim_unicode_white_space(m.subject);
    n.subtitle = subject.empty() ? translate(language, "notify.no-subject") : std::string(subject);
    n.body = notification_body(m.snippet);
    n.target = NotificationTarget{m.account_id, m.id};
    return n;
}

}  // namespace

std::string notification_body(std::string_view snippet) {
    // Pieces between runs of white space, joined by single spaces, kept as the
    // character boundaries they end at.
    std::string joined;
    std::vector<std::size_t> ends;  // byte offset after each character of `joined`
    bool pending_space = false;
    for (std::size_t i = 0; i < snippet.size();) {
        char32_t c;
        std::size_t n = char_at(snippet, i, &c);
        if (text::is_unicode_space(c)) {
            // A space is only noted here and written before the next character that is not white
            // space, so leading and trailing runs vanish: "  a   b " becomes "a b".
            pending_space = !joined.empty();
        } else {
            if (pending_space) {
                joined += ' ';
                ends.push_back(joined.size());
                pending_space = false;
            }
            joined.append(snippet.substr(i, n));
            ends.push_back(joined.size());
        }
        i += n;
    }
    const std::size_t count = ends.size();
    if (count <= kLineLength) return joined;
    // Cuts fall on character ends, not on byte counts. With 130 characters the first line takes
    // 60, second_end is 120 and the ellipsis follows; with 75 the second line holds 15 and nothing
    // is appended.
    std::string body = joined.substr(0, ends[kLineLength - 1]);
    body += '\n';
    const std::size_t second_end = std::min(count, 2 * kLineLength);
    body.append(joined, ends[kLineLength - 1], ends[second_end - 1] - ends[kLineLength - 1]);
    if (count > 2 * kLineLength) body += "…";
    return body;
}

std::vector<NativeNotification> new_mail_notifications(
    const mail_core::engine::EngineEvent::NewMail& event, std::string_view language) {
    std::vector<NativeNotification> out;
    const auto& items = event.latest;
    if (items.empty()) {
        out.push_back(single(event.newest, language));
    } else {
        for (std::size_t i = 0; i < items.size() && i < kSingleNotifications; ++i)
            out.push_back(single(items[i], language));
    }
    // out.size() is the number of messages shown so far: a count of 5 with three records gives a
    // summary with n = 2, a count of 3 gives none.
    if (event.count > out.size()) {
        NativeNotification summary;
        summary.title = translate(language, "notify.title");
        summary.body = translate_with_value(language, "notify.more", "n",
                                            std::to_string(event.count - out.size()));
        out.push_back(std::move(summary));
    }
    return out;
}

std::string notification_identifier(std::string_view uuid,
                                    const std::optional<NotificationTarget>& target) {
    std::string id(uuid);
    if (target) {
        id += '|';
        id += target->account_id;
        id += '|';
        id += target->message_id;
    }
    return id;
}

std::optional<NotificationTarget> identifier_target(std::string_view identifier) {
    auto first = identifier.find('|');
    if (first == std::string_view::npos) return std::nullopt;
    // The search resumes after the first bar and the rest is kept whole, so "u|a|m|1" gives
    // account "a" and message "m|1"; "u||m" is refused for its empty account.
    auto second = identifier.find('|', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    NotificationTarget target{std::string(identifier.substr(first + 1, second - first - 1)),
                              std::string(identifier.substr(second + 1))};
    if (target.account_id.empty() || target.message_id.empty()) return std::nullopt;
    return target;
}

std::string combined_body(const NativeNotification& n) {
    if (!n.subtitle.empty() && !n.body.empty()) return n.subtitle + "\n" + n.body;
    return n.subtitle.empty() ? n.body : n.subtitle;
}

}  // namespace orvanta::shell
