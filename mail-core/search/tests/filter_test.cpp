/*
 * Holds the filter builders to the exact SQL text and bound values they produce, and checks the
 * parsers beside them: search dates, LIKE escaping and the JSON forms of mailboxes and list
 * queries. The string constants are the SQL fragments a filter may contain; expected texts are
 * joined from them with " AND ", and expected values must follow the order of the `?` marks in the
 * joined text. No database is opened, so a reworded fragment fails here even when it would select
 * the same rows. The clock is a fixed constant passed to the builder, which keeps relative dates
 * repeatable.
 */
#include "search/filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mail_core::search {
namespace {

using model::FolderRole;
using V = std::vector<SqlValue>;

// The expected filter texts all start with these terms, which bind nothing. An account whose JSON
// lacks `enabled` keeps its messages: json_extract gives NULL, NULL = 0 is not true, and the id
// stays out of the NOT IN set.
const std::string kBase =
    "deleted = 0 AND account_id NOT IN (SELECT id FROM accounts WHERE json_extract(data, "
    "'$.enabled') = 0)";
// Takes two values, the same pattern for the address and the name. The doubled backslash is C++
// escaping; SQL sees the single character '\'.
const std::string kFrom =
    "(json_extract(sum_json, '$.from.email') LIKE ? ESCAPE '\\' OR json_extract(sum_json, "
    "'$.from.name') LIKE ? ESCAPE '\\')";
// EXISTS over json_each keeps a message to one row however many of its recipients match, where a
// join would repeat it. Takes two values.
const std::string kTo =
    "EXISTS (SELECT 1 FROM json_each(sum_json, '$.to') j WHERE json_extract(j.value, '$.email') "
    "LIKE ? ESCAPE '\\' OR json_extract(j.value, '$.name') LIKE ? ESCAPE '\\')";
const std::string kCc =
    "EXISTS (SELECT 1 FROM json_each(sum_json, '$.cc') j WHERE json_extract(j.value, '$.email') "
    "LIKE ? ESCAPE '\\' OR json_extract(j.value, '$.name') LIKE ? ESCAPE '\\')";
// Takes three values, one address pattern each for From, To and Cc; names are not looked at,
// unlike in the three fragments above.
const std::string kWith =
    "(json_extract(sum_json, '$.from.email') LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM "
    "json_each(sum_json, '$.to') j WHERE json_extract(j.value, '$.email') LIKE ? ESCAPE '\\') OR "
    "EXISTS (SELECT 1 FROM json_each(sum_json, '$.cc') j WHERE json_extract(j.value, '$.email') "
    "LIKE ? ESCAPE '\\'))";
const std::string kRole =
    "folder_id IN (SELECT id FROM folders WHERE json_extract(data, '$.role') = ?)";
// Takes five values: the full-text query first, then the LIKE pattern for From address, From name,
// To address and To name. Cc is not part of it.
const std::string kText =
    "(id IN (SELECT message_id FROM fts WHERE fts MATCH ?) OR json_extract(sum_json, "
    "'$.from.email') LIKE ? ESCAPE '\\' OR json_extract(sum_json, '$.from.name') LIKE ? ESCAPE "
    "'\\' OR EXISTS (SELECT 1 FROM json_each(sum_json, '$.to') j WHERE json_extract(j.value, "
    "'$.email') LIKE ? ESCAPE '\\' OR json_extract(j.value, '$.name') LIKE ? ESCAPE '\\'))";
// Takes eight values, all the same pattern. It reads subject and snippet directly instead of the
// full-text table, and covers Cc as well as From and To.
const std::string kShort =
    "(subject LIKE ? ESCAPE '\\' OR json_extract(sum_json, '$.snippet') LIKE ? ESCAPE '\\' OR "
    "json_extract(sum_json, '$.from.email') LIKE ? ESCAPE '\\' OR json_extract(sum_json, "
    "'$.from.name') LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM json_each(sum_json, '$.to') j "
    "WHERE json_extract(j.value, '$.email') LIKE ? ESCAPE '\\' OR json_extract(j.value, '$.name') "
    "LIKE ? ESCAPE '\\') OR EXISTS (SELECT 1 FROM json_each(sum_json, '$.cc') j WHERE "
    "json_extract(j.value, '$.email') LIKE ? ESCAPE '\\' OR json_extract(j.value, '$.name') LIKE ? "
    "ESCAPE '\\'))";

// Milliseconds since 1970. "last week" is expected as exactly seven days earlier,
// 1'710'000'000'000 - 604'800'000 = 1'709'395'200'000, with no rounding to midnight.
constexpr std::int64_t kNow = 1'710'000'000'000;
// 2024-03-01 00:00 at UTC+8 = 2024-02-29 16:00 UTC.
constexpr std::int64_t k20240301 = 1'709'222'400'000;
// One day of milliseconds earlier, 1'709'136'000'000: the leap day, also at UTC+8 midnight.
constexpr std::int64_t k20240229 = k20240301 - 86'400'000;

// The order matches the marks of kText: the quoted full-text term, then the pattern four times.
V text_values(const std::string& fts, const std::string& pattern) {
    return {fts, pattern, pattern, pattern, pattern};
}
// Parentheses matter: they choose the constructor that repeats the pattern eight times, while
// braces would ask for a list of two elements.
V short_values(const std::string& pattern) {
    return V(8, pattern);
}

// One search text with what it should add. `terms` carry no leading " AND ", and `values` run
// through the marks of all the terms in turn.
struct Case {
    std::string search;
    std::vector<std::string> terms;  // after the base terms
    V values;
};

class SearchLanguage : public ::testing::TestWithParam<Case> {};

// The everything mailbox without the unread flag adds no terms of its own, so whatever follows the
// base terms comes from the search text alone.
TEST_P(SearchLanguage, BuildsTheWhereTextAndBoundValues) {
    const Case& c = GetParam();
    MessageFilter f = build_message_filter(EverythingMailbox{}, c.search, false, kNow);
    std::string where = kBase;
    for (const auto& t : c.terms) where += " AND " + t;
    EXPECT_EQ(f.where(), where);
    EXPECT_EQ(f.values(), c.values);
}

// Length is counted in characters, not bytes: 财务报 is three characters and uses the full-text term,
// while 报告 is six bytes of UTF-8 but two characters and takes the short one. An operator with an
// unusable value is not dropped: "since:2023-02-29" names no real day, so the whole word is
// searched as text. An unknown folder role such as "Work" is still bound, in lower case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchLanguage,
    ::testing::Values(
        Case{"", {}, {}}, Case{" \t\u3000 ", {}, {}},
        // Short terms look at shown values; three characters go through the index.
        Case{"ab", {kShort}, short_values("%ab%")}, Case{"id", {kShort}, short_values("%id%")},
        Case{"abc", {kText}, text_values("\"abc\"", "%abc%")},
        Case{"财务报", {kText}, text_values("\"财务报\"", "%财务报%")},
        Case{"报告", {kShort}, short_values("%报告%")},
        // Wildcards and the escape character match literally.
        Case{"50%", {kText}, text_values("\"50%\"", "%50\\%%")},
        Case{"a_\\", {kText}, text_values("\"a_\\\"", "%a\\_\\\\%")},
        // Operators, keys in any case; plain terms come before operators.
        Case{"FROM:alice report",
             {kText, kFrom},
             {"\"report\"", "%report%", "%report%", "%report%", "%report%", "%alice%", "%alice%"}},
        Case{"\"from:alice\"", {kText}, text_values("\"from:alice\"", "%from:alice%")},
        Case{"to:bob cc:carol", {kTo, kCc}, {"%bob%", "%bob%", "%carol%", "%carol%"}},
        Case{"with:dave", {kWith}, {"%dave%", "%dave%", "%dave%"}},
        Case{"subject:\"two words\"", {"subject LIKE ? ESCAPE '\\'"}, {"%two words%"}},
        Case{"subject:", {kText}, text_values("\"subject:\"", "%subject:%")},
        Case{":abc", {kText}, text_values("\":abc\"", "%:abc%")},
        Case{"has:Attachments has:pdf",
             {kText, "has_attachments = 1"},
             {"\"has:pdf\"", "%has:pdf%", "%has:pdf%", "%has:pdf%", "%has:pdf%"}},
        Case{"in:Spam in:deleted in:Work", {kRole, kRole, kRole}, {"junk", "trash", "work"}},
        Case{
            "in:draft in:archived in:INBOX", {kRole, kRole, kRole}, {"drafts", "archive", "inbox"}},
        Case{"is:starred is:flagged is:UNREAD is:read",
             {"flagged = 1", "flagged = 1", "seen = 0", "seen = 1"},
             {}},
        Case{"is:later", {kText}, text_values("\"is:later\"", "%is:later%")},
        // Dates: both separators, leap years, midnight at UTC+8.
        Case{"since:2024-03-01 before:2024/3/1", {"date >= ?", "date < ?"}, {k20240301, k20240301}},
        Case{"since:2024-02-29", {"date >= ?"}, {k20240229}},
        Case{
            "since:2023-02-29", {kText}, text_values("\"since:2023-02-29\"", "%since:2023-02-29%")},
        Case{
            "since:2024-02-30", {kText}, text_values("\"since:2024-02-30\"", "%since:2024-02-30%")},
        Case{"since:2024-3", {kText}, text_values("\"since:2024-3\"", "%since:2024-3%")},
        Case{"before:9223372036854775807-01-01",
             {kText},
             text_values("\"before:9223372036854775807-01-01\"",
                         "%before:9223372036854775807-01-01%")},
        // "last week" is one operator; a quoted "week" or a trailing "last" is text.
        Case{"LAST Week", {"date >= ?"}, {kNow - 604'800'000}},
        Case{"last \"week\"",
             {kText, kText},
             {"\"last\"", "%last%", "%last%", "%last%", "%last%", "\"week\"", "%week%", "%week%",
              "%week%", "%week%"}},
        Case{"report last",
             {kText, kText},
             {"\"report\"", "%report%", "%report%", "%report%", "%report%", "\"last\"", "%last%",
              "%last%", "%last%", "%last%"}},
        // Quotes group words; an unclosed quote runs to the end; "" adds nothing.
        Case{"\"hello  world\" \"\"", {kText}, text_values("\"hello  world\"", "%hello  world%")},
        Case{"\"open ended", {kText}, text_values("\"open ended\"", "%open ended%")},
        Case{"-x", {kShort}, short_values("%-x%")}));

TEST(MailboxFilter, EachKindSelectsItsRows) {
    // Here `terms` begins with " AND ", unlike in Case, so an empty string means the base terms
    // alone.
    struct M {
        MailboxRef mailbox;
        std::string terms;
        V values;
    };
    // Role, folder and pinned mailboxes hide snoozed messages; everything and flagged keep them.
    // With a role, the account is tested inside the folder subquery, so its value comes right
    // after the role's. The scheduled mailbox gets 0 = 1, which no row satisfies.
    const std::vector<M> cases = {
        {RoleMailbox{std::nullopt, FolderRole::inbox},
         " AND " + kRole + " AND snooze_until IS NULL",
         {"inbox"}},
        {RoleMailbox{"a1", FolderRole::junk},
         " AND folder_id IN (SELECT id FROM folders WHERE json_extract(data, '$.role') = ? AND "
         "account_id = ?) AND snooze_until IS NULL",
         {"junk", "a1"}},
        {FolderMailbox{"a1:Work"}, " AND folder_id = ? AND snooze_until IS NULL", {"a1:Work"}},
        {PinnedMailbox{}, " AND pinned = 1 AND snooze_until IS NULL", {}},
        {PinnedMailbox{"a1"},
         " AND pinned = 1 AND snooze_until IS NULL AND account_id = ?",
         {"a1"}},
        {EverythingMailbox{}, "", {}},
        {EverythingMailbox{"a1"}, " AND account_id = ?", {"a1"}},
        {SnoozedMailbox{}, " AND snooze_until IS NOT NULL", {}},
        {FlaggedMailbox{}, " AND flagged = 1", {}},
        {ScheduledMailbox{}, " AND 0 = 1", {}},
    };
    for (const auto& c : cases) {
        auto f = build_message_filter(c.mailbox, std::nullopt, false, kNow);
        EXPECT_EQ(f.where(), kBase + c.terms);
        EXPECT_EQ(f.values(), c.values);
    }
    // Terms come in the order mailbox, unread flag, search. The contradiction between seen = 0 and
    // seen = 1 is kept as written and simply matches nothing.
    auto unread = build_message_filter(FlaggedMailbox{}, "is:read", true, kNow);
    EXPECT_EQ(unread.where(), kBase + " AND flagged = 1 AND seen = 0 AND seen = 1");
}

// The upper bound is passed before the lower one: 2000, 1000 means date >= 1000 and date < 2000,
// so the lower end is included and the upper is not. The snooze term appears twice because the
// mailbox and the range each add it.
TEST(DateRangeFilter, LeavesOutSnoozedPlaceholdersAndExcludedFolders) {
    auto f = build_date_range_filter(RoleMailbox{std::nullopt, FolderRole::inbox}, 2000, 1000,
                                     {"a:Archive", "b:All"});
    EXPECT_EQ(f.where(),
              kBase + " AND " + kRole +
                  " AND snooze_until IS NULL AND snooze_until IS NULL AND uid < ? AND folder_id "
                  "NOT IN (?,?) AND date >= ? AND date < ?");
    // 2147483648 is 2^31, one past the largest signed 32-bit integer, hence the explicit 64-bit
    // type.
    EXPECT_EQ(f.values(), (V{"inbox", std::int64_t{2147483648}, "a:Archive", "b:All",
                             std::int64_t{1000}, std::int64_t{2000}}));
    // Absent bounds and an empty exclusion list leave no terms behind, but the snooze and uid
    // terms stay even for a mailbox that has no snooze term itself.
    auto open = build_date_range_filter(EverythingMailbox{}, std::nullopt, std::nullopt, {});
    EXPECT_EQ(open.where(), kBase + " AND snooze_until IS NULL AND uid < ?");
}

// Midnight at UTC+8 falls eight hours before midnight UTC, so 1970-01-01 gives -8 * 3'600'000 =
// -28'800'000. Surrounding spaces and a plus sign before a number are accepted, and so is year 0.
// 2000 is a leap year because 400 divides it; 1900 is not.
TEST(SearchDate, ParsesCalendarDatesAtUtcPlus8) {
    EXPECT_EQ(parse_search_date("1970-01-01"), -28'800'000);
    EXPECT_EQ(parse_search_date(" 2024/03/01 "), k20240301);
    EXPECT_EQ(parse_search_date("+2024-+3-01"), k20240301);
    EXPECT_EQ(parse_search_date("2000-02-29"), 951'753'600'000);
    EXPECT_EQ(parse_search_date("1900-02-29"), std::nullopt);
    EXPECT_EQ(parse_search_date("0-01-01"), -62'167'248'000'000);
    // Besides wrong shapes and impossible days, these cover overflow: 64-bit milliseconds run out
    // in August of the year 292278994, so its last day is refused while its first, checked below,
    // still fits.
    for (const char* bad :
         {"", "2024", "2024-03", "2024-03-01-02", "2024-13-01", "2024-00-10", "2024-04-31",
          "2024-3-x", "+-3-1", "2024--3-1", "-2024-03-01", "2024-03-01T00", "292278994-12-31",
          "9223372036854775807-12-31", "99999999999999999999-01-01"}) {
        EXPECT_EQ(parse_search_date(bad), std::nullopt) << bad;
    }
    EXPECT_TRUE(parse_search_date("292278994-01-01"));
}

// Were the backslash escaped last, the ones just added before % and _ would be doubled too: a\%_b
// would become a\\\\%\\_b, where both wildcards are live again.
TEST(EscapeLike, EscapesTheBackslashFirst) {
    EXPECT_EQ(escape_like("a\\%_b"), "a\\\\\\%\\_b");
    EXPECT_EQ(escape_like("plain"), "plain");
}

// Key order is free, unknown keys are ignored, and a null accountId equals a missing one. A
// repeated key is an error, and role names are matched in exact case, unlike the in: search
// operator.
TEST(MailboxJson, ReadsEveryKindAndRejectsBadOnes) {
    EXPECT_EQ(*decode_mailbox_ref(R"({"kind":"role","role":"inbox"})"),
              MailboxRef(RoleMailbox{std::nullopt, FolderRole::inbox}));
    EXPECT_EQ(*decode_mailbox_ref(R"({"role":"sent","accountId":null,"kind":"role"})"),
              MailboxRef(RoleMailbox{std::nullopt, FolderRole::sent}));
    EXPECT_EQ(*decode_mailbox_ref(R"({"kind":"folder","folderId":"a:INBOX","x":1})"),
              MailboxRef(FolderMailbox{"a:INBOX"}));
    EXPECT_EQ(*decode_mailbox_ref(R"({"kind":"pinned","accountId":"a"})"),
              MailboxRef(PinnedMailbox{"a"}));
    EXPECT_EQ(*decode_mailbox_ref(R"({"kind":"scheduled"})"), MailboxRef(ScheduledMailbox{}));
    for (const char* bad :
         {R"({"role":"inbox"})", R"({"kind":"starred"})", R"({"kind":"folder"})",
          R"({"kind":"role","role":"Inbox"})", R"({"kind":"role","kind":"role","role":"inbox"})"}) {
        EXPECT_FALSE(decode_mailbox_ref(bad)) << bad;
    }

    // A null search and a missing unreadOnly take their defaults, but `threaded` must be present
    // and the offset must be a whole number.
    auto q = decode_list_query(
        R"({"mailbox":{"kind":"everything"},"search":null,"offset":0,"limit":50,"threaded":true})");
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(*q, (ListQuery{EverythingMailbox{}, std::nullopt, false, 0, 50, true}));
    EXPECT_FALSE(decode_list_query(R"({"mailbox":{"kind":"everything"},"offset":0,"limit":50})"));
    EXPECT_FALSE(decode_list_query(
        R"({"mailbox":{"kind":"everything"},"offset":0.5,"limit":50,"threaded":true})"));

    // Every field differs from the defaults of the query above, so a field lost in encoding or
    // decoding would break the round trip.
    ListQuery back{RoleMailbox{"a", FolderRole::inbox}, "x", true, 5, 10, false};
    EXPECT_EQ(
        *encode_list_query(back),
        R"({"mailbox":{"kind":"role","accountId":"a","role":"inbox"},"search":"x","unreadOnly":true,"offset":5,"limit":10,"threaded":false})");
    EXPECT_EQ(*decode_list_query(*encode_list_query(back)), back);
}

}  // namespace
}  // namespace mail_core::search
