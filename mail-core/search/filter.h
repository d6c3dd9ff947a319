// Turns a mailbox selection and the search language users type into a SQL
// condition over messages with positional values. No user text ever becomes SQL
// text: every value is bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "search/mailbox.h"
#include "store/sqlite.h"

namespace mail_core::search {

using SqlValue = std::variant<std::int64_t, std::string>;

// `where` is made of terms joined by " AND " over unqualified messages columns;
// `values` fill its "?" placeholders in order of appearance.
struct MessageFilter {
    std::string where;
    std::vector<SqlValue> values;
    bool operator==(const MessageFilter&) const = default;
};

// What "last week" reaches back: seven days of 24 hours.
inline constexpr std::int64_t kLastWeekMillis = 604'800'000;

// The mailbox, unread only, and the search text (`now` in ms for "last week").
// Operators with a value they cannot use fall back to plain text terms.
MessageFilter build_message_filter(const MailboxRef& mailbox,
                                   const std::optional<std::string>& search, bool unread_only,
                                   std::int64_t now);

// The mailbox without snoozed messages and local sent placeholders, outside the
// excluded folders, with after <= date < before.
MessageFilter build_date_range_filter(const MailboxRef& mailbox, std::optional<std::int64_t> before,
                                      std::optional<std::int64_t> after,
                                      const std::vector<std::string>& exclude_folder_ids);

// Escapes the LIKE wildcards for ESCAPE '\' (the store's own helper).
using store::sql::escape_like;

// "2024-03-01" or "2024/3/1": midnight at the start of that day at UTC+8, in ms
// since the epoch; none for anything else, dates out of range included.
std::optional<std::int64_t> parse_search_date(std::string_view text);

}  // namespace mail_core::search
