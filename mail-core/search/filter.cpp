#include "search/filter.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <limits>

#include "model/message.h"
#include "search/operators.h"
#include "store/account_sql.h"
#include "store/search_words.h"
#include "text/case.h"

namespace mail_core::search {

namespace {

using model::FolderRole;

// A disabled account's mail never shows.
const std::string kEnabledAccountsOnly =
    fmt::format("account_id NOT IN ({})", store::kDisabledAccountIdsSql);
constexpr std::string_view kRoleFolders =
    "folder_id IN (SELECT id FROM folders WHERE json_extract(data, '$.role') = ?)";

// The sender's address and name, each LIKE a bound pattern.
constexpr std::string_view kFromEmail = "json_extract(sum_json, '$.from.email') LIKE ? ESCAPE '\\'";
constexpr std::string_view kFromName = "json_extract(sum_json, '$.from.name') LIKE ? ESCAPE '\\'";

// A recipient of list `key` ("to", "cc") whose address (and name, with `names`)
// is LIKE a bound pattern.
std::string recipient(std::string_view key, bool names) {
    return fmt::format(
        "EXISTS (SELECT 1 FROM json_each(sum_json, '$.{}') j WHERE json_extract(j.value, "
        "'$.email') LIKE ? ESCAPE '\\'{})",
        key, names ? " OR json_extract(j.value, '$.name') LIKE ? ESCAPE '\\'" : "");
}

// The subject and the snippet, each LIKE a bound pattern: the values a user sees
// in the list beside the people.
constexpr std::string_view kShownText =
    "subject LIKE ? ESCAPE '\\' OR json_extract(sum_json, '$.snippet') LIKE ? ESCAPE '\\'";

const std::string kFromTerm = fmt::format("({} OR {})", kFromEmail, kFromName);
const std::string kToTerm = recipient("to", true);
const std::string kCcTerm = recipient("cc", true);
const std::string kWithTerm =
    fmt::format("({} OR {} OR {})", kFromEmail, recipient("to", false), recipient("cc", false));
constexpr std::string_view kSubjectTerm = "subject LIKE ? ESCAPE '\\'";

// A term of three or more characters: the trigram index over subject and body
// (kTextMatch), and the sender and recipients by LIKE (kTextPeople).
constexpr std::string_view kTextMatch = "id IN (SELECT message_id FROM fts WHERE fts MATCH ?)";
const std::string kTextPeople = fmt::format("{} OR {} OR {}", kFromEmail, kFromName, kToTerm);
const std::string kTextTerm = fmt::format("({} OR {})", kTextMatch, kTextPeople);
// A shorter term, which the trigram index cannot match: LIKE over the values a
// user sees in the list (subject, snippet, names and addresses), never over the
// summary's JSON text, whose key names ("id", "to", "date", …) would match every
// message.
const std::string kShortTextTerm = fmt::format("({} OR {} OR {} OR {} OR {})", kShownText,
                                               kFromEmail, kFromName, kToTerm, kCcTerm);
constexpr int kShortTextValues = 8;

// The rowids of messages one of whose people (the parts of search_message_address
// in `parts`) has a name or address LIKE the bound pattern.
std::string people_messages(std::string_view parts) {
    return fmt::format(
        "SELECT message FROM search_message_address WHERE address_id IN (SELECT id "
        "FROM search_address WHERE value LIKE ? ESCAPE '\\') AND part IN ({})",
        parts);
}
std::string people_rowids(std::string_view parts) {
    return "rowid IN (" + people_messages(parts) + ")";
}
constexpr std::string_view kFromParts = "1, 2";
constexpr std::string_view kToParts = "3, 4";
constexpr std::string_view kCcParts = "5, 6";
constexpr std::string_view kWithParts = "1, 3, 5";
constexpr std::string_view kTextParts = "1, 2, 3, 4";
constexpr std::string_view kShortTextParts = "1, 2, 3, 4, 5, 6";
constexpr std::string_view kTextHits = "SELECT rowid FROM fts WHERE fts MATCH ?";
const std::string kTextRowids = fmt::format("rowid IN ({})", kTextHits);
// The same rows through the word index: the messages one of whose words has a
// suffix that starts with the folded term, and those whose words are too many
// for the index, tested one by one through the full-text table. The suffixes
// that start with the term are named from the index's vocabulary
// (search_word_terms): FTS5 reads the lists of named terms much faster than it
// merges those of a prefix query. "0" names no term (every term has three
// characters or more).
constexpr std::string_view kWordHits =
    "SELECT rowid FROM search_words WHERE search_words MATCH (SELECT "
    "COALESCE(group_concat('\"' || term || '\"', ' OR '), '\"0\"') FROM search_word_terms "
    "WHERE term >= ?1 AND term < ?1 || '{') UNION ALL "
    "SELECT p.message FROM search_words_partial p WHERE EXISTS (SELECT 1 FROM fts WHERE fts "
    "MATCH ?2 AND fts.rowid = p.message)";

using Kind = Condition::Kind;

Condition cond(Kind kind, std::string text = {}, std::int64_t number = 0) {
    Condition c;
    c.kind = kind;
    c.text = std::move(text);
    c.number = number;
    return c;
}

// --- Text helpers -------------------------------------------------------------

// Decodes the code point at `i` and advances `i`; an ill-formed sequence counts as
// one character (U+FFFD) so that counting and trimming never stall.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    auto length =
        static_cast<int32_t>(std::min<std::size_t>(s.size(), std::numeric_limits<int32_t>::max()));
    auto pos = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, pos, length, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

bool is_white_space(UChar32 c) {
    return u_isUWhiteSpace(c) != 0;
}

// Unicode white space removed at both ends.
std::string_view trim(std::string_view s) {
    return text::trim_unicode_white_space(s);
}

std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
    return n;
}

using text::ascii_iequals;
using text::ascii_lower;

std::string like_pattern(std::string_view value) {
    return "%" + escape_like(value) + "%";
}

// The raw JSON text of a summary holds every member text as it is, unless it
// holds an escape: a text found in a member is then found in the raw text by the
// same LIKE. Texts with a character JSON always escapes (quotation mark,
// backslash, control characters) cannot be looked for in the raw text.
constexpr std::string_view kJsonGuard =
    "(sum_json LIKE ? ESCAPE '\\' OR instr(sum_json, char(92)) > 0)";

bool raw_json_shows(std::string_view text) {
    for (char c : text) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

// `sql` evaluated only for rows that pass `guard`.
std::string guarded(std::string_view guard, std::string_view sql) {
    return fmt::format("CASE WHEN {} THEN ({}) ELSE 0 END", guard, sql);
}

// The scan form of `plain`, a term over the summary's JSON that looks for
// `value` (and over the subject too when `subject_too`).
SqlWhere guard_json_term(SqlWhere plain, std::string_view value, bool subject_too) {
    if (!raw_json_shows(value)) return plain;
    const std::string pattern = like_pattern(value);
    std::string guard(kJsonGuard);
    SqlWhere out{{}, {pattern}};
    if (subject_too) {
        guard = "(subject LIKE ? ESCAPE '\\' OR " + guard + ")";
        out.values.insert(out.values.begin(), pattern);
    }
    out.where = guarded(guard, plain.where);
    for (auto& v : plain.values) out.values.push_back(std::move(v));
    return out;
}

// --- Tokens -------------------------------------------------------------------

struct Token {
    std::string raw;   // as typed, double quotes included
    std::string text;  // without any double quote
    bool quoted() const { return !raw.empty() && raw.front() == '"'; }
};

// White space outside double quotes separates tokens; a quote toggles the state
// and is kept in `raw` only; an unclosed quote runs to the end.
std::vector<Token> tokenize(std::string_view input) {
    std::vector<Token> tokens;
    Token current;
    bool in_quotes = false;
    for (std::size_t i = 0; i < input.size();) {
        std::size_t start = i;
        UChar32 c = next_code_point(input, i);
        std::string_view bytes = input.substr(start, i - start);
        if (c == '"') {
            in_quotes = !in_quotes;
            current.raw += '"';
        } else if (!in_quotes && is_white_space(c)) {
            if (!current.raw.empty()) tokens.push_back(std::move(current));
            current = Token{};
        } else {
            current.raw += bytes;
            current.text += bytes;
        }
    }
    if (!current.raw.empty()) tokens.push_back(std::move(current));
    return tokens;
}

std::optional<std::string_view> role_of_in_value(const std::string& lowered) {
    if (lowered == "draft" || lowered == "drafts") return "drafts";
    if (lowered == "trash" || lowered == "deleted") return "trash";
    if (lowered == "spam" || lowered == "junk") return "junk";
    if (lowered == "archive" || lowered == "archived") return "archive";
    return std::nullopt;
}

// The operator `key`:`value`, or none when the key is unknown or the value unusable.
std::optional<Condition> operator_term(std::string_view key, std::string_view value) {
    if (value.empty()) return std::nullopt;
    const auto op = search_operator(key);
    if (!op) return std::nullopt;
    const std::string v(value);
    switch (*op) {
        case SearchOperator::from:
            return cond(Kind::from, v);
        case SearchOperator::to:
            return cond(Kind::to, v);
        case SearchOperator::cc:
            return cond(Kind::cc, v);
        case SearchOperator::with:
            return cond(Kind::with, v);
        case SearchOperator::subject:
            return cond(Kind::subject, v);
        case SearchOperator::has:
            if (ascii_iequals(value, "attachment") || ascii_iequals(value, "attachments"))
                return cond(Kind::has_attachments);
            return std::nullopt;
        case SearchOperator::in: {
            std::string lowered = ascii_lower(value);
            auto role = role_of_in_value(lowered);
            Condition c = cond(Kind::role_folders, role ? std::string(*role) : lowered);
            c.searched = true;
            return c;
        }
        case SearchOperator::is: {
            std::string lowered = ascii_lower(value);
            if (lowered == "unread") return cond(Kind::seen_is, {}, 0);
            if (lowered == "read") return cond(Kind::seen_is, {}, 1);
            if (lowered == "flagged" || lowered == "starred") return cond(Kind::flagged);
            return std::nullopt;
        }
        case SearchOperator::since:
        case SearchOperator::before: {
            auto date = parse_search_date(value);
            if (!date) return std::nullopt;
            return cond(*op == SearchOperator::since ? Kind::date_at_least : Kind::date_before, {},
                        *date);
        }
    }
    return std::nullopt;
}

std::optional<Condition> text_term(std::string_view raw_text) {
    std::string_view text = trim(raw_text);
    if (text.empty()) return std::nullopt;
    if (count_code_points(text) < 3) return cond(Kind::short_text, std::string(text));
    // One FTS5 string: the term matches as a contiguous substring, never as syntax.
    std::string fts = "\"";
    for (char c : text) {
        fts += c;
        if (c == '"') fts += '"';
    }
    fts += '"';
    Condition c = cond(Kind::text, std::string(text));
    c.list = {std::move(fts)};
    return c;
}

// Plain terms first, then operators, each in the order typed.
std::vector<Condition> search_terms(std::string_view search, std::int64_t now) {
    std::vector<Condition> plain;
    std::vector<Condition> operators;
    std::vector<Token> tokens = tokenize(search);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.quoted()) {
            if (ascii_iequals(token.raw, "last") && i + 1 < tokens.size() &&
                !tokens[i + 1].quoted() && ascii_iequals(tokens[i + 1].raw, "week")) {
                std::int64_t since = 0;
                if (__builtin_sub_overflow(now, kLastWeekMillis, &since))
                    since = std::numeric_limits<std::int64_t>::min();
                operators.push_back(cond(Kind::date_at_least, {}, since));
                ++i;
                continue;
            }
            auto colon = token.raw.find(':');
            if (colon != std::string::npos && colon >= 1) {
                std::string key = ascii_lower(std::string_view(token.raw).substr(0, colon));
                std::string_view value =
                    trim(std::string_view(token.text).substr(token.text.find(':') + 1));
                if (auto op = operator_term(key, value)) {
                    operators.push_back(std::move(*op));
                    continue;
                }
            }
        }
        if (auto term = text_term(token.text)) plain.push_back(std::move(*term));
    }
    for (auto& op : operators) plain.push_back(std::move(op));
    return plain;
}

// --- Rendering ----------------------------------------------------------------

SqlWhere sql(std::string_view where, std::vector<SqlValue> values = {}) {
    return SqlWhere{std::string(where), std::move(values)};
}

// `n` copies of the condition's LIKE pattern.
std::vector<SqlValue> patterns(const Condition& c, int n) {
    return std::vector<SqlValue>(static_cast<std::size_t>(n), like_pattern(c.text));
}

// The FTS5 string of a text condition.
const std::string& fts_string(const Condition& c) {
    static const std::string none;
    return c.list.empty() ? none : c.list.front();
}

SqlWhere plain_term(const Condition& c) {
    switch (c.kind) {
        case Kind::not_deleted:
            return sql("deleted = 0");
        case Kind::enabled_account:
            return sql(kEnabledAccountsOnly);
        case Kind::role_folders:
            if (c.account)
                return sql(
                    "folder_id IN (SELECT id FROM folders WHERE json_extract(data, '$.role') = ? "
                    "AND account_id = ?)",
                    {c.text, *c.account});
            return sql(kRoleFolders, {c.text});
        case Kind::folder_is:
            return sql("folder_id = ?", {c.text});
        case Kind::folder_not_in: {
            SqlWhere out = sql("folder_id NOT IN (");
            for (std::size_t i = 0; i < c.list.size(); ++i) {
                out.where += i == 0 ? "?" : ",?";
                out.values.emplace_back(c.list[i]);
            }
            out.where += ")";
            return out;
        }
        case Kind::account_is:
            return sql("account_id = ?", {c.text});
        case Kind::not_snoozed:
            return sql("snooze_until IS NULL");
        case Kind::snoozed:
            return sql("snooze_until IS NOT NULL");
        case Kind::pinned:
            return sql("pinned = 1");
        case Kind::flagged:
            return sql("flagged = 1");
        case Kind::seen_is:
            // As a literal: the planner reads messages_unread, a partial index,
            // only for a term it can see.
            return sql(c.number == 0 ? "seen = 0" : "seen = 1");
        case Kind::has_attachments:
            return sql("has_attachments = 1");
        case Kind::date_at_least:
            return sql("date >= ?", {c.number});
        case Kind::date_before:
            return sql("date < ?", {c.number});
        case Kind::uid_below:
            return sql("uid < ?", {c.number});
        case Kind::nothing:
            return sql("0 = 1");
        case Kind::from:
            return sql(kFromTerm, patterns(c, 2));
        case Kind::to:
            return sql(kToTerm, patterns(c, 2));
        case Kind::cc:
            return sql(kCcTerm, patterns(c, 2));
        case Kind::with:
            return sql(kWithTerm, patterns(c, 3));
        case Kind::subject:
            return sql(kSubjectTerm, patterns(c, 1));
        case Kind::text: {
            auto values = patterns(c, 5);
            values.front() = fts_string(c);
            return sql(kTextTerm, std::move(values));
        }
        case Kind::short_text:
            return sql(kShortTextTerm, patterns(c, kShortTextValues));
    }
    return sql("0 = 1");
}

SqlWhere scan_term(const Condition& c) {
    switch (c.kind) {
        case Kind::from:
        case Kind::to:
        case Kind::cc:
        case Kind::with:
            return guard_json_term(plain_term(c), c.text, false);
        case Kind::short_text:
            return guard_json_term(plain_term(c), c.text, true);
        case Kind::text: {
            if (!raw_json_shows(c.text)) return plain_term(c);
            // The full-text match as it is; the sender and recipients behind the guard.
            auto values = patterns(c, 6);
            values.front() = fts_string(c);
            return sql(fmt::format("({} OR {})", kTextMatch, guarded(kJsonGuard, kTextPeople)),
                       std::move(values));
        }
        default:
            return plain_term(c);
    }
}

SqlWhere indexed_term(const Condition& c, bool by_rowids) {
    switch (c.kind) {
        case Kind::from:
            return sql(people_rowids(kFromParts), patterns(c, 1));
        case Kind::to:
            return sql(people_rowids(kToParts), patterns(c, 1));
        case Kind::cc:
            return sql(people_rowids(kCcParts), patterns(c, 1));
        case Kind::with:
            return sql(people_rowids(kWithParts), patterns(c, 1));
        case Kind::short_text:
            return sql(fmt::format("({} OR {})", kShownText, people_rowids(kShortTextParts)),
                       patterns(c, 3));
        case Kind::text:
            return sql(fmt::format("({} OR {})", kTextRowids, people_rowids(kTextParts)),
                       {fts_string(c), like_pattern(c.text)});
        case Kind::folder_is:
        case Kind::account_is:
        case Kind::role_folders: {
            // With a term that selects rowids from the search's tables, those
            // rowids are the rows to visit: the unary plus keeps SQLite from
            // using an index for the mailbox's term.
            SqlWhere out = plain_term(c);
            if (by_rowids && !c.searched) out.where = "+" + out.where;
            return out;
        }
        default:
            return scan_term(c);
    }
}

std::string role_text(FolderRole role) {
    return std::string(model::json::enum_text(role));
}

// --- Dates --------------------------------------------------------------------

// A decimal signed 64-bit integer with an optional sign; none on any other text
// and on overflow.
std::optional<std::int64_t> parse_int64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Accumulate towards the negative side, which holds one more value.
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_sub_overflow(value, digit, &value))
            return std::nullopt;
    }
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

bool is_leap_year(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar; none when
// the count does not fit in 64 bits.
std::optional<std::int64_t> days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    if (m <= 2 && __builtin_sub_overflow(y, 1, &y)) return std::nullopt;
    // Floor division by 400 without overflow at the low end.
    std::int64_t era = y / 400 - ((y % 400 < 0) ? 1 : 0);
    std::int64_t yoe = y - era * 400;  // 0 … 399; era * 400 lies between y - 399 and y
    std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = 0;
    if (__builtin_mul_overflow(era, std::int64_t{146097}, &days) ||
        __builtin_add_overflow(days, doe - 719468, &days))
        return std::nullopt;
    return days;
}

}  // namespace

std::vector<RowidSource> rowid_sources(const Condition& c, bool words) {
    auto people = [&](std::string_view parts) {
        return RowidSource{people_messages(parts), {like_pattern(c.text)}};
    };
    switch (c.kind) {
        case Kind::from:
            return {people(kFromParts)};
        case Kind::to:
            return {people(kToParts)};
        case Kind::cc:
            return {people(kCcParts)};
        case Kind::with:
            return {people(kWithParts)};
        case Kind::text: {
            if (c.list.size() != 1) return {};
            if (auto key = words ? store::search_word_key(c.text) : std::nullopt)
                return {RowidSource{std::string(kWordHits), {*key, c.list.front()}},
                        people(kTextParts)};
            return {RowidSource{std::string(kTextHits), {c.list.front()}}, people(kTextParts)};
        }
        default:
            return {};
    }
}

std::optional<std::int64_t> parse_search_date(std::string_view text) {
    text = trim(text);
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '-' || text[i] == '/') {
            if (count == parts.size()) return std::nullopt;
            parts[count++] = text.substr(start, i - start);
            start = i + 1;
        }
    }
    if (count != 3) return std::nullopt;
    auto year = parse_int64(parts[0]);
    auto month = parse_int64(parts[1]);
    auto day = parse_int64(parts[2]);
    if (!year || !month || !day) return std::nullopt;
    if (*month < 1 || *month > 12) return std::nullopt;
    static constexpr std::array<std::int64_t, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                           31, 31, 30, 31, 30, 31};
    std::int64_t length = kDays[static_cast<std::size_t>(*month - 1)];
    if (*month == 2 && is_leap_year(*year)) length = 29;
    if (*day < 1 || *day > length) return std::nullopt;

    auto days = days_from_civil(*year, *month, *day);
    if (!days) return std::nullopt;
    // Midnight at UTC+8 is 16:00 UTC of the day before.
    constexpr std::int64_t kDayMillis = 86'400'000;
    constexpr std::int64_t kUtcPlus8Millis = 28'800'000;
    std::int64_t millis = 0;
    if (__builtin_mul_overflow(*days, kDayMillis, &millis) ||
        __builtin_sub_overflow(millis, kUtcPlus8Millis, &millis))
        return std::nullopt;
    return millis;
}

SqlWhere render(const Condition& c, Target target, bool by_rowids) {
    switch (target) {
        case Target::plain:
            return plain_term(c);
        case Target::scan:
            return scan_term(c);
        case Target::indexed:
            return indexed_term(c, by_rowids);
    }
    return plain_term(c);
}

bool reads_search_tables(const MessageFilter& filter) {
    return std::ranges::any_of(filter.conditions, [](const Condition& c) {
        switch (c.kind) {
            case Kind::from:
            case Kind::to:
            case Kind::cc:
            case Kind::with:
            case Kind::text:
            case Kind::short_text:
                return true;
            default:
                return false;
        }
    });
}

SqlWhere render(const MessageFilter& filter, Target target) {
    const bool by_rowids = target == Target::indexed && reads_search_tables(filter);
    SqlWhere out;
    for (const Condition& c : filter.conditions) {
        SqlWhere term = render(c, target, by_rowids);
        if (!out.where.empty()) out.where += " AND ";
        out.where += term.where;
        for (auto& v : term.values) out.values.push_back(std::move(v));
    }
    return out;
}

std::string MessageFilter::where() const {
    return render(*this, Target::plain).where;
}

std::vector<SqlValue> MessageFilter::values() const {
    return render(*this, Target::plain).values;
}

MessageFilter build_message_filter(const MailboxRef& mailbox,
                                   const std::optional<std::string>& search, bool unread_only,
                                   std::int64_t now) {
    MessageFilter f;
    auto add = [&](Condition c) { f.conditions.push_back(std::move(c)); };
    add(cond(Kind::not_deleted));
    add(cond(Kind::enabled_account));

    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, RoleMailbox>) {
                Condition role = cond(Kind::role_folders, role_text(m.role));
                role.account = m.account_id;
                add(std::move(role));
                add(cond(Kind::not_snoozed));
            } else if constexpr (std::is_same_v<T, FolderMailbox>) {
                add(cond(Kind::folder_is, m.folder_id));
                add(cond(Kind::not_snoozed));
            } else if constexpr (std::is_same_v<T, PinnedMailbox>) {
                add(cond(Kind::pinned));
                add(cond(Kind::not_snoozed));
                if (m.account_id) add(cond(Kind::account_is, *m.account_id));
            } else if constexpr (std::is_same_v<T, EverythingMailbox>) {
                if (m.account_id) add(cond(Kind::account_is, *m.account_id));
            } else if constexpr (std::is_same_v<T, SnoozedMailbox>) {
                add(cond(Kind::snoozed));
            } else if constexpr (std::is_same_v<T, FlaggedMailbox>) {
                add(cond(Kind::flagged));
            } else {
                static_assert(std::is_same_v<T, ScheduledMailbox>);
                add(cond(Kind::nothing));
            }
        },
        mailbox);

    if (unread_only) add(cond(Kind::seen_is, {}, 0));
    if (search)
        for (auto& c : search_terms(trim(*search), now)) add(std::move(c));
    return f;
}

MessageFilter build_date_range_filter(const MailboxRef& mailbox, std::optional<std::int64_t> before,
                                      std::optional<std::int64_t> after,
                                      const std::vector<std::string>& exclude_folder_ids) {
    MessageFilter f = build_message_filter(mailbox, std::nullopt, false, 0);
    auto add = [&](Condition c) { f.conditions.push_back(std::move(c)); };
    // Snoozed mail and local placeholders of sent mail never enter a date range:
    // a range stands for the server's state.
    add(cond(Kind::not_snoozed));
    add(cond(Kind::uid_below, {}, std::int64_t{model::kPlaceholderUidBase}));
    if (!exclude_folder_ids.empty()) {
        Condition c = cond(Kind::folder_not_in);
        c.list = exclude_folder_ids;
        add(std::move(c));
    }
    if (after) add(cond(Kind::date_at_least, {}, *after));
    if (before) add(cond(Kind::date_before, {}, *before));
    return f;
}

}  // namespace mail_core::search
