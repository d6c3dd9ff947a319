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

// One of the conditions a filter joins with AND. Each kind says once what it
// tests; render() writes it as SQL for each of the statements that evaluate it.
struct Condition {
    enum class Kind {
        not_deleted,      // deleted = 0
        enabled_account,  // account not disabled
        role_folders,     // folder with role `text` (of account `account` when set)
        folder_is,        // folder_id = text
        folder_not_in,    // folder_id NOT IN list
        account_is,       // account_id = text
        not_snoozed,      // snooze_until IS NULL
        snoozed,          // snooze_until IS NOT NULL
        pinned,           // pinned = 1
        flagged,          // flagged = 1
        seen_is,          // seen = number
        has_attachments,  // has_attachments = 1
        date_at_least,    // date >= number
        date_before,      // date < number
        uid_below,        // uid < number
        nothing,          // 0 = 1
        from,             // sender name or address contains `text` (LIKE)
        to,               // a To name or address contains `text`
        cc,               // a Cc name or address contains `text`
        with,             // sender, To or Cc address contains `text`
        subject,          // subject contains `text`
        text,             // full-text match of `text` (list: its FTS5 string), or
                          // sender or To contains it
        short_text,       // subject, snippet, sender, To or Cc contains `text`
    };
    Kind kind = Kind::nothing;
    std::string text;
    std::optional<std::string> account;
    std::int64_t number = 0;
    std::vector<std::string> list;
    // Named in the search text (the in: operator) rather than by the mailbox:
    // the indexed rendering leaves such a folder term free to pick an index.
    bool searched = false;
    bool operator==(const Condition&) const = default;
};

// A SQL condition over unqualified messages columns and the values that fill
// its "?" placeholders in order of appearance.
struct SqlWhere {
    std::string where;
    std::vector<SqlValue> values;
    bool operator==(const SqlWhere&) const = default;
};

// The statements a filter is written for.
//
// `plain`: the terms as the list is defined, joined by " AND ".
//
// `scan`: the same rows for a statement that tests every candidate row: each
// text term over the summary's JSON is guarded by a cheap necessary condition on
// the raw JSON text (it holds the searched text as LIKE sees it, or an escape),
// so that the JSON of the few rows that pass is the only JSON read.
//
// `indexed`: the same rows again through the search's own tables
// (search_address and search_message_address, store/schema.h): the sender and
// recipient terms take rowids from the address dictionary and the full-text term
// the rowids of the full-text rows, so that no summary's JSON is read for them.
// It holds while search_odd_summary and search_stale are empty and the full-text
// rows sit at their messages' rowids, as the store's writers keep them.
enum class Target { plain, scan, indexed };

// The conditions of a list, joined with AND in their order.
struct MessageFilter {
    std::vector<Condition> conditions;
    // The plain rendering (render(*this, Target::plain)).
    std::string where() const;
    std::vector<SqlValue> values() const;
    bool operator==(const MessageFilter&) const = default;
};

// The filter as SQL for `target`.
SqlWhere render(const MessageFilter& filter, Target target);

// One condition as SQL for `target`. `by_rowids` (Target::indexed only): the
// filter has a term that selects rowids from the search's tables
// (reads_search_tables), so its folder and account terms must not pick an index
// of their own.
SqlWhere render(const Condition& c, Target target, bool by_rowids = false);

// Whether the indexed rendering differs from the plain one: some condition
// reads the search's tables there.
bool reads_search_tables(const MessageFilter& filter);

// A statement over the search's tables whose rows (one rowid each) are the
// messages a condition holds for, and the values it binds.
struct RowidSource {
    std::string sql;
    std::vector<SqlValue> values;
};

// The sources whose rowids together are the rows a from, to, cc, with or text
// condition holds for, the same rows as its indexed rendering (and with it
// exact while search_odd_summary is empty); none for the other kinds. With
// `words` (the file has the word index, store/search_words.h), a text term that
// the word index answers takes its rowids from there instead of the trigram
// index.
std::vector<RowidSource> rowid_sources(const Condition& c, bool words);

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
