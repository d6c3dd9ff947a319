// Compares the list queries with the plain statements they stand for, run on a
// second connection to the same file: a seeded store with adversarial data (equal
// dates, pins inside threads, snoozes, a disabled account, placeholders, CJK and
// LIKE wildcards in names and addresses) and a few hundred generated queries over
// every mailbox kind, search operators and paging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "model/message.h"
#include "search/queries.h"
#include "store/schema.h"
#include "store/tests/message_fixture.h"
#include "store/tests/test_util.h"

namespace mail_core::search {
namespace {

using namespace store::testing;
using model::FolderRole;
using store::sql::Connection;
using store::sql::Statement;

constexpr std::int64_t kListNow = 1'700'000'000'000;

// What a list item is compared by.
struct Item {
    std::string id;
    std::int64_t thread_count = 0;
    bool seen = false;
    bool operator==(const Item&) const = default;
};
void PrintTo(const Item& i, std::ostream* os) {
    *os << i.id << "/" << i.thread_count << (i.seen ? "/seen" : "/unseen");
}

struct Page {
    std::vector<Item> items;
    std::int64_t total = 0;
    bool operator==(const Page&) const = default;
};
void PrintTo(const Page& p, std::ostream* os) {
    *os << "total " << p.total << ":";
    for (const auto& i : p.items) {
        *os << " ";
        PrintTo(i, os);
    }
}

Statement prepare_bound(Connection& conn, const std::string& sql,
                        const std::vector<SqlValue>& values) {
    auto stmt = Statement::prepare(conn, sql);
    if (!stmt) throw std::runtime_error(stmt.error().text + " in " + sql);
    int index = 1;
    for (const auto& v : values) {
        auto r = std::visit([&](const auto& x) { return stmt->bind(index, x); }, v);
        if (!r) throw std::runtime_error(r.error().text);
        ++index;
    }
    return std::move(*stmt);
}

// The list statements as the mailbox model defines them, with the id as the last
// key of every order.
Page reference_page(Connection& conn, const ListQuery& q) {
    MessageFilter f = build_message_filter(q.mailbox, q.search, q.unread_only, kListNow);
    const std::string key = q.threaded ? "account_id, thread_id" : "id";
    const std::string prefix = "WITH f AS (SELECT * FROM messages WHERE " + f.where() +
                               "),\nr AS (SELECT f.*, ROW_NUMBER() OVER (PARTITION BY " + key +
                               " ORDER BY date DESC, id DESC) AS rn FROM f)";
    Page page;
    auto count = prepare_bound(conn, prefix + " SELECT COUNT(*) FROM r WHERE rn = 1", f.values());
    auto more = count.step();
    if (!more || !*more) throw std::runtime_error("count failed");
    page.total = *count.column_int64(0);

    auto values = f.values();
    values.emplace_back(q.limit);
    values.emplace_back(q.offset);
    auto rows = prepare_bound(
        conn,
        prefix +
            " SELECT r.sum_json, (SELECT COUNT(*) FROM f t WHERE t.account_id = r.account_id AND "
            "t.thread_id = r.thread_id),\n(SELECT COUNT(*) FROM f t WHERE t.account_id = "
            "r.account_id "
            "AND t.thread_id = r.thread_id AND t.seen = 0)\nFROM r WHERE rn = 1 ORDER BY pinned "
            "DESC, "
            "date DESC, id DESC LIMIT ? OFFSET ?",
        values);
    for (;;) {
        auto step = rows.step();
        if (!step) throw std::runtime_error(step.error().text);
        if (!*step) break;
        auto summary = store::json_column<model::MessageSummary>(rows, 0);
        if (!summary) throw std::runtime_error(summary.error().text);
        Item item{summary->id, *rows.column_int64(1), summary->seen};
        if (q.threaded && *rows.column_int64(2) > 0) item.seen = false;
        page.items.push_back(std::move(item));
    }
    return page;
}

std::vector<std::string> reference_unread(Connection& conn, const MailboxRef& mailbox,
                                          const std::optional<std::string>& search) {
    MessageFilter f = build_message_filter(mailbox, search, false, kListNow);
    auto stmt = prepare_bound(
        conn, "SELECT id FROM messages WHERE (" + f.where() + ") AND seen = 0", f.values());
    auto ids = store::sql::collect_text_column(stmt);
    if (!ids) throw std::runtime_error(ids.error().text);
    std::sort(ids->begin(), ids->end());
    return *ids;
}

DateRangeCount reference_count(Connection& conn, const MessageFilter& f) {
    auto stmt = prepare_bound(
        conn, "SELECT COUNT(*), COALESCE(SUM(pinned), 0) FROM messages WHERE " + f.where(),
        f.values());
    auto more = stmt.step();
    if (!more || !*more) throw std::runtime_error("count failed");
    return DateRangeCount{*stmt.column_int64(0), *stmt.column_int64(1)};
}

const std::vector<std::string> kAccounts = {"a1", "a%2", "off"};
const std::vector<std::pair<std::string, FolderRole>> kFolders = {
    {"INBOX", FolderRole::inbox}, {"Sent", FolderRole::sent},    {"Archive", FolderRole::archive},
    {"Junk", FolderRole::junk},   {"工作_%", FolderRole::other}, {"Trash", FolderRole::trash}};
const std::vector<std::string> kSubjects = {"季度财务报告",
                                            "Re: 季度财务报告",
                                            "会议纪要",
                                            "Roadmap review",
                                            "50% off_sale",
                                            "お見積もり",
                                            "회의 일정",
                                            "lunch",
                                            "a_b\\c",
                                            "报告",
                                            ""};
const std::vector<std::string> kBodies = {"请查看附件中的报表",
                                          "the roadmap for next quarter",
                                          "100% done",
                                          "会議の日程",
                                          "",
                                          "under_score and percent%",
                                          "300 \u212Aelvin in \u017Fcience",
                                          "supercalifragilisticexpialidocious"};
const std::vector<model::Address> kPeople = {
    {"Alice Smith", "alice@example.org"}, {"张伟", "zhang.wei@例子.cn"},
    {std::nullopt, "bob_1@x.org"},        {"50% Bob", "bob%@y.org"},
    {"Carol", "carol@example.net"},       {"Da", "dave@example.net"}};

// A message of the seeded mix: few distinct dates, threads across folders, pins,
// snoozes, placeholders and the adversarial names above.
model::StoredMessage random_message(std::mt19937_64& rng, int i) {
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::string& acc = kAccounts[pick(kAccounts.size())];
    const auto& folder = kFolders[pick(kFolders.size())].first;
    // Few distinct dates, so that many messages share one.
    auto m = make_message(
        "m" + std::to_string(i), acc, acc + ":" + folder, static_cast<std::uint32_t>(i + 1),
        1'000'000 + 1000 * static_cast<std::int64_t>(pick(25)), kSubjects[pick(kSubjects.size())]);
    // Threads span folders, so that a thread is cut by the filter.
    m.summary.thread_id = acc + "|t" + std::to_string(pick(40));
    m.summary.from = kPeople[pick(kPeople.size())];
    m.summary.to = {kPeople[pick(kPeople.size())]};
    if (pick(3) == 0) m.summary.cc = {kPeople[pick(kPeople.size())], kPeople[pick(kPeople.size())]};
    m.summary.snippet = kBodies[pick(kBodies.size())];
    m.summary.seen = pick(2) == 0;
    m.summary.flagged = pick(5) == 0;
    m.summary.pinned = pick(6) == 0;
    m.summary.has_attachments = pick(4) == 0;
    if (pick(8) == 0) m.summary.snooze_until = kListNow + 1000;
    if (pick(20) == 0) m.uid = model::kPlaceholderUidBase + static_cast<std::uint32_t>(i);
    if (pick(2) == 0) m.extra.text = kBodies[pick(kBodies.size())];
    return m;
}

// Gives the messages that `where` selects the sender's name `name`, written as
// the other program writes a message: through its store.
void rename_senders(store::Store& writer, Connection& reader, const std::string& where,
                    const std::string& name) {
    auto ids = store::sql::prepare(reader, "SELECT id FROM messages WHERE " + where);
    ASSERT_TRUE(ids) << ids.error();
    auto list = store::sql::collect_text_column(*ids);
    ASSERT_TRUE(list) << list.error();
    store::MessageBatch batch;
    for (const auto& id : *list) {
        auto m = store::load_message(writer, id);
        ASSERT_TRUE(m && *m) << id;
        (*m)->summary.from.name = name;
        batch.messages.push_back(std::move(**m));
    }
    ASSERT_TRUE(store::write_message_batch(writer, batch));
}

class ListDifferential : public ::testing::Test {
  protected:
    void SetUp() override {
        store = open_or_die(dir.path());
        for (const auto& acc : kAccounts) {
            ASSERT_TRUE(store::upsert_account(*store, make_account(acc, acc != "off")));
            for (const auto& [path, role] : kFolders)
                ASSERT_TRUE(store::upsert_folder(*store, make_folder(acc, path, role)));
        }
        std::mt19937_64 rng(4242);
        for (int i = 0; i < 240; ++i) {
            ASSERT_TRUE(store::upsert_message(*store, random_message(rng, i))) << i;
        }
        reference = std::make_unique<Connection>(raw_connection(dir.path()));
    }

    // Makes the file one that an earlier build wrote, before the search's address
    // dictionary and word index (the list indexes, which that build did not have,
    // are left: the migration's steps create them only where they are missing).
    void downgrade_to_before_the_dictionary() {
        exec_or_throw(*reference,
                      "DROP TRIGGER search_people_delete; DROP TABLE search_message_address; "
                      "DROP TABLE search_address; DROP TABLE search_odd_summary; "
                      "DROP TABLE search_word_terms; DROP TABLE search_words; "
                      "DROP TABLE search_words_partial; "
                      "DROP INDEX messages_flagged; DROP INDEX messages_account_folder; "
                      "DROP INDEX messages_unread; "
                      "PRAGMA user_version = 4");
    }

    TempDir dir;
    std::unique_ptr<store::Store> store;
    std::unique_ptr<Connection> reference;
};

std::vector<MailboxRef> all_mailboxes() {
    std::vector<MailboxRef> out;
    for (const auto& [path, role] : kFolders) {
        out.push_back(RoleMailbox{std::nullopt, role});
        out.push_back(RoleMailbox{"a%2", role});
        out.push_back(FolderMailbox{"a1:" + path});
    }
    out.push_back(RoleMailbox{std::nullopt, FolderRole::drafts});
    out.push_back(FolderMailbox{"off:INBOX"});
    out.push_back(PinnedMailbox{});
    out.push_back(PinnedMailbox{"a1"});
    out.push_back(EverythingMailbox{});
    out.push_back(EverythingMailbox{"a%2"});
    out.push_back(EverythingMailbox{"off"});
    out.push_back(SnoozedMailbox{});
    out.push_back(FlaggedMailbox{});
    out.push_back(ScheduledMailbox{});
    return out;
}

const std::vector<std::string> kSearches = {"",
                                            "财务报",
                                            "报告",
                                            "roadmap",
                                            "ROADMAP",
                                            "kelvin",
                                            "SCIENCE",
                                            "expialidocious",
                                            "califragilisticexpialido",
                                            "supercalifragilisticexpia",
                                            "a",
                                            "%",
                                            "_",
                                            "50%",
                                            "\\",
                                            "from:alice",
                                            "from:%",
                                            "from:张伟",
                                            "to:bob_",
                                            "cc:carol",
                                            "with:example.net",
                                            "subject:\"季度 财务\"",
                                            "subject:review",
                                            "has:attachment",
                                            "in:spam",
                                            "in:trash",
                                            "in:Work",
                                            "is:unread",
                                            "is:read",
                                            "is:starred",
                                            "since:1970-01-01",
                                            "before:1970-01-01",
                                            "last week",
                                            "dave@example",
                                            "Da",
                                            "\"from:alice\"",
                                            "会議",
                                            "lunch is:unread",
                                            "报告 from:zhang",
                                            "under_score",
                                            "percent%",
                                            "例子",
                                            "Smith"};

ListQuery random_query(std::mt19937_64& rng) {
    static const auto mailboxes = all_mailboxes();
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    ListQuery q;
    q.mailbox = mailboxes[pick(mailboxes.size())];
    const std::string& s = kSearches[pick(kSearches.size())];
    if (!s.empty()) q.search = s;
    if (pick(3) == 0 && q.search) *q.search += " " + kSearches[pick(kSearches.size())];
    q.unread_only = pick(4) == 0;
    q.threaded = pick(2) == 0;
    const std::int64_t offsets[] = {0, 0, 1, 3, 7, 20, 500, -4};
    const std::int64_t limits[] = {50, 1, 2, 5, 10, 0, -1};
    q.offset = offsets[pick(std::size(offsets))];
    q.limit = limits[pick(std::size(limits))];
    return q;
}

// The page, the view's unread ids and the date-range count of `q` against the
// plain statements on `reference`.
::testing::AssertionResult same_as_statements(store::Store& store, Connection& reference,
                                              const ListQuery& q) {
    const std::string label = *encode_list_query(q);
    auto page = list_message_page(store, q, kListNow);
    Page want;
    try {
        want = reference_page(reference, q);
    } catch (const std::exception& e) {
        // A row the statements cannot read either (a summary that does not decode).
        if (page) return ::testing::AssertionFailure() << "listed where it fails: " << e.what();
        return ::testing::AssertionSuccess();
    }
    if (!page) return ::testing::AssertionFailure() << page.error() << " " << label;
    Page got{{}, page->total};
    for (const auto& s : page->items) got.items.push_back(Item{s.id, s.thread_count, s.seen});
    if (got != want)
        return ::testing::AssertionFailure() << label << "\n got  " << ::testing::PrintToString(got)
                                             << "\n want " << ::testing::PrintToString(want);

    auto unread = unread_ids_in_view(store, q.mailbox, q.search, kListNow);
    std::vector<std::string> want_unread;
    try {
        want_unread = reference_unread(reference, q.mailbox, q.search);
    } catch (const std::exception& e) {
        if (unread) return ::testing::AssertionFailure() << "unread ids where it fails: " << label;
    }
    if (unread) {
        std::sort(unread->begin(), unread->end());
        if (*unread != want_unread)
            return ::testing::AssertionFailure() << "unread ids differ: " << label;
    } else if (!want_unread.empty()) {
        return ::testing::AssertionFailure() << unread.error();
    }

    auto f = build_date_range_filter(q.mailbox, 1'020'000, 1'004'000, {"a1:Archive"});
    auto count = count_in_date_range(store, f);
    if (!count) return ::testing::AssertionFailure() << count.error();
    if (*count != reference_count(reference, f))
        return ::testing::AssertionFailure() << "date-range count differs: " << f.where();
    return ::testing::AssertionSuccess();
}

TEST_F(ListDifferential, PagesTotalsAndUnreadIdsMatchThePlainStatements) {
    std::mt19937_64 rng(7);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto mailboxes = all_mailboxes();
    int compared = 0;
    for (int n = 0; n < 300; ++n) {
        ListQuery q;
        q.mailbox = mailboxes[pick(mailboxes.size())];
        const std::string& s = kSearches[pick(kSearches.size())];
        if (!s.empty()) q.search = s;
        if (pick(3) == 0 && q.search) *q.search += " " + kSearches[pick(kSearches.size())];
        q.unread_only = pick(4) == 0;
        q.threaded = pick(2) == 0;
        const std::int64_t offsets[] = {0, 0, 1, 3, 7, 20, 500};
        const std::int64_t limits[] = {50, 1, 2, 5, 10, 0};
        q.offset = offsets[pick(std::size(offsets))];
        q.limit = limits[pick(std::size(limits))];
        const std::string label = *encode_list_query(q);

        auto page = list_message_page(*store, q, kListNow);
        ASSERT_TRUE(page) << page.error() << " " << label;
        Page got{{}, page->total};
        for (const auto& s : page->items) got.items.push_back(Item{s.id, s.thread_count, s.seen});
        ASSERT_EQ(got, reference_page(*reference, q)) << label;

        auto unread = unread_ids_in_view(*store, q.mailbox, q.search, kListNow);
        ASSERT_TRUE(unread) << unread.error();
        std::sort(unread->begin(), unread->end());
        ASSERT_EQ(*unread, reference_unread(*reference, q.mailbox, q.search)) << label;
        ++compared;
    }
    EXPECT_EQ(compared, 300);
}

TEST_F(ListDifferential, PagingWalksEveryThreadOnceDespiteEqualDates) {
    for (bool threaded : {true, false}) {
        ListQuery whole{EverythingMailbox{}, std::nullopt, false, 0, -1, threaded};
        auto all = list_message_page(*store, whole, kListNow);
        ASSERT_TRUE(all) << all.error();
        std::vector<std::string> walked;
        for (std::int64_t offset = 0; offset < all->total; offset += 7) {
            auto page = list_message_page(
                *store, ListQuery{EverythingMailbox{}, std::nullopt, false, offset, 7, threaded},
                kListNow);
            ASSERT_TRUE(page) << page.error();
            for (const auto& s : page->items) walked.push_back(s.id);
        }
        std::vector<std::string> expected;
        for (const auto& s : all->items) expected.push_back(s.id);
        EXPECT_EQ(walked, expected);
        EXPECT_EQ(static_cast<std::int64_t>(walked.size()), all->total);
    }
}

TEST_F(ListDifferential, DateRangeCountsMatchThePlainStatement) {
    const auto mailboxes = all_mailboxes();
    for (const auto& mailbox : mailboxes) {
        for (auto [after, before] :
             {std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>{std::nullopt,
                                                                                  std::nullopt},
              {1'005'000, 1'015'000},
              {std::nullopt, 1'003'000},
              {1'020'000, std::nullopt}}) {
            for (const auto& excluded : {std::vector<std::string>{},
                                         std::vector<std::string>{"a1:Archive", "a%2:工作_%"}}) {
                auto f = build_date_range_filter(mailbox, before, after, excluded);
                auto count = count_in_date_range(*store, f);
                ASSERT_TRUE(count) << count.error();
                EXPECT_EQ(*count, reference_count(*reference, f)) << f.where();
            }
        }
    }
}

TEST_F(ListDifferential, ListsSeeTheOtherProgramsWrites) {
    const ListQuery inbox{
        RoleMailbox{std::nullopt, FolderRole::inbox}, std::nullopt, false, 0, 50, true};
    ASSERT_TRUE(list_message_page(*store, inbox, kListNow));
    // The other program pins one inbox message, removes another and disables an account.
    exec_or_throw(
        *reference,
        "UPDATE messages SET pinned = 1, sum_json = json_set(sum_json, '$.pinned', json('true')) "
        "WHERE id = (SELECT id FROM messages WHERE folder_id = 'a1:INBOX' AND snooze_until IS NULL "
        "ORDER BY date, id LIMIT 1)");
    exec_or_throw(*reference,
                  "DELETE FROM messages WHERE id = (SELECT id FROM messages WHERE folder_id = "
                  "'a%2:INBOX' ORDER BY date DESC, id DESC LIMIT 1)");
    for (int round = 0; round < 2; ++round) {
        auto page = list_message_page(*store, inbox, kListNow);
        ASSERT_TRUE(page) << page.error();
        Page got{{}, page->total};
        for (const auto& s : page->items) got.items.push_back(Item{s.id, s.thread_count, s.seen});
        EXPECT_EQ(got, reference_page(*reference, inbox));
        exec_or_throw(*reference,
                      "UPDATE accounts SET data = json_set(data, '$.enabled', json('false')) WHERE "
                      "id = 'a1'");
    }
}

// Writes by this program (through the store, by plain SQL on its connection, in a
// transaction rolled back), by a second store on the same file and by the other
// program, each followed by generated queries compared with the statements.
TEST_F(ListDifferential, ListsFollowWritesOfBothConnections) {
    auto second = open_or_die(dir.path());
    std::mt19937_64 rng(99);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto some_id = [&] { return "m" + std::to_string(pick(260)); };
    int next_id = 240;
    for (int round = 0; round < 40; ++round) {
        const std::string id = some_id();
        switch (round % 8) {
            case 0: {  // a new message, or a stored one rewritten, by this store
                auto m =
                    random_message(rng, pick(2) == 0 ? next_id++ : static_cast<int>(pick(240)));
                ASSERT_TRUE(store::upsert_message(*store, m));
                break;
            }
            case 1:
                ASSERT_TRUE(store::delete_message_row(*store, {id, some_id()}));
                break;
            case 2:
                store_exec(*store,
                           "UPDATE messages SET seen = 1 - seen, pinned = 1 - pinned, "
                           "date = date + 1000 WHERE id = '" +
                               id + "'");
                break;
            case 3:  // rolled back: the index must show the row as it stays
                store_exec(*store,
                           "BEGIN; UPDATE messages SET deleted = 1, folder_id = "
                           "'a1:INBOX' WHERE id = '" +
                               id +
                               "'; DELETE FROM messages "
                               "WHERE id = '" +
                               some_id() + "'; ROLLBACK");
                break;
            case 4: {  // the second store writes
                auto m = random_message(rng, next_id++);
                ASSERT_TRUE(store::upsert_message(*second, m));
                break;
            }
            case 5:  // the other program renames a sender, then snoozes and flags by SQL
                rename_senders(*second, *reference, "id = '" + id + "'", "Zed 50%");
                exec_or_throw(*reference,
                              "UPDATE messages SET snooze_until = CASE WHEN snooze_until IS NULL "
                              "THEN 5 END, flagged = 1 - flagged WHERE id = '" +
                                  id + "'");
                break;
            case 6:
                exec_or_throw(*reference,
                              "DELETE FROM messages WHERE id = '" + id +
                                  "'; UPDATE accounts SET "
                                  "data = json_set(data, '$.enabled', json(CASE WHEN "
                                  "json_extract(data, '$.enabled') THEN 'false' ELSE 'true' END)) "
                                  "WHERE id = 'a%2'");
                break;
            case 7:
                exec_or_throw(*reference,
                              "UPDATE folders SET data = json_set(data, '$.role', CASE "
                              "json_extract(data, '$.role') WHEN 'inbox' THEN 'archive' ELSE "
                              "'inbox' END) WHERE id = 'a1:Archive'; UPDATE messages SET "
                              "thread_id = 'a1|t0', deleted = " +
                                  std::to_string(pick(2)) + " WHERE id = '" + id + "'");
                break;
        }
        for (int n = 0; n < 4; ++n) {
            ListQuery q = random_query(rng);
            ASSERT_TRUE(same_as_statements(*store, *reference, q)) << "round " << round;
            ASSERT_TRUE(same_as_statements(*second, *reference, q)) << "round " << round;
        }
    }
}

// Values the narrow indexes and the search's tables cannot stand for exactly (a
// flag stored as text, a date as a real number; in summaries an older version
// wrote: a sender's name that is not UTF-8, a NUL inside an address, a number as
// an address, a summary that is not JSON) send the lists back to the statements,
// with the same results, and the faster paths take over again once they are gone.
TEST_F(ListDifferential, ValuesTheIndexesCannotHoldGiveTheSameResults) {
    // The summaries as a build before the search's tables left them: the
    // migration reads their people as the statements do.
    store.reset();
    downgrade_to_before_the_dictionary();
    for (const char* sql : {
             "UPDATE messages SET sum_json = json_set(sum_json, '$.from.name', "
             "CAST(X'416CFF69' AS TEXT)) WHERE id = 'm5'",
             "UPDATE messages SET sum_json = json_set(sum_json, '$.to[0].email', 'bob' || char(0) "
             "|| 'alice') WHERE id = 'm6'",
             "UPDATE messages SET sum_json = json_set(sum_json, '$.from.email', 42) WHERE id = "
             "'m7'",
             // Not JSON at all: neither the tables nor some statements can read it.
             "UPDATE messages SET sum_json = '{' WHERE id = 'm8'",
         })
        exec_or_throw(*reference, sql);
    store = open_or_die(dir.path());
    std::mt19937_64 rng(5);
    for (int n = 0; n < 40; ++n)
        ASSERT_TRUE(same_as_statements(*store, *reference, random_query(rng))) << "summaries";
    for (const char* sql : {
             "UPDATE messages SET seen = 'no' WHERE id = 'm3'",
             "UPDATE messages SET date = 1005000.5 WHERE id = 'm4'",
         }) {
        exec_or_throw(*reference, sql);
        for (int n = 0; n < 15; ++n)
            ASSERT_TRUE(same_as_statements(*store, *reference, random_query(rng))) << sql;
    }
    exec_or_throw(*reference, "DELETE FROM messages WHERE id IN ('m3', 'm4', 'm5', 'm6', 'm8')");
    for (int n = 0; n < 15; ++n)
        ASSERT_TRUE(same_as_statements(*store, *reference, random_query(rng)));
}

// Full-text rows that do not sit at their message's rowid, as another program
// may have written them (its own rowids, a row left behind by a removed message,
// one row pointing at another message): this program's first write keys them
// by their messages' rowids again (and builds the word index from them), and
// text searches then give the statements' results, in this program and in a
// process that lists once.
// The plain statements of the message store's operations, as another program
// that writes messages runs them (an older build sharing the file, a restored
// backup's tool, a script), each operation in a transaction of its own.
constexpr const char* kPlainUpsert =
    "INSERT INTO messages(id, account_id, folder_id, uid, thread_id, date, subject, seen, flagged, "
    "answered,\n                pinned, has_attachments, snooze_until, deleted, sum_json, "
    "extra_json, body_raw)\n             "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,0,?14,?15,"
    "?16)\n             ON CONFLICT(id) DO UPDATE SET thread_id=excluded.thread_id, "
    "date=excluded.date, subject=excluded.subject,\n                seen=excluded.seen, "
    "flagged=excluded.flagged, answered=excluded.answered, pinned=excluded.pinned,\n             "
    "   has_attachments=excluded.has_attachments, snooze_until=excluded.snooze_until, deleted=0,\n"
    "                sum_json=excluded.sum_json, extra_json=excluded.extra_json, "
    "body_raw=excluded.body_raw";

void plain_exec(Connection& conn, const char* sql, const std::string& id) {
    auto stmt = store::sql::prepare(conn, sql, id);
    ASSERT_TRUE(stmt) << stmt.error();
    ASSERT_TRUE(stmt->run());
}

void plain_upsert(Connection& conn, const model::StoredMessage& m) {
    const auto& s = m.summary;
    auto sum = model::encode_message_summary(s);
    auto extra = model::encode_detail_extra(m.extra);
    ASSERT_TRUE(sum && extra);
    exec_or_throw(conn, "BEGIN DEFERRED");
    auto up = store::sql::prepare(conn, kPlainUpsert, s.id, s.account_id, s.folder_id,
                                  std::int64_t{m.uid}, s.thread_id, s.date, s.subject, s.seen,
                                  s.flagged, s.answered, s.pinned, s.has_attachments,
                                  s.snooze_until, *sum, *extra, m.body_raw);
    ASSERT_TRUE(up) << up.error();
    ASSERT_TRUE(up->run());
    plain_exec(conn, "DELETE FROM fts WHERE message_id = ?1", s.id);
    auto text =
        store::sql::prepare(conn, "INSERT INTO fts(message_id, subject, body) VALUES(?1, ?2, ?3)",
                            s.id, s.subject, m.extra.text.value_or(""));
    ASSERT_TRUE(text) << text.error();
    ASSERT_TRUE(text->run());
    exec_or_throw(conn, "COMMIT");
}

void plain_delete(Connection& conn, const std::string& id) {
    exec_or_throw(conn, "BEGIN DEFERRED");
    plain_exec(conn, "DELETE FROM fts WHERE message_id = ?1", id);
    plain_exec(conn, "DELETE FROM messages WHERE id = ?1", id);
    exec_or_throw(conn, "COMMIT");
}

// Another program that writes by the plain statements rewrites flags of
// messages (its full-text rows go to new rowids), stores new ones and deletes
// some. Until this program writes again, searches answer as the plain
// statements do; its next write brings the search's tables up to date, and
// searches over them answer the same; and so again after a second round. Terms
// outside ASCII, with '_', phrases and the new messages' people included.
TEST_F(ListDifferential, SearchesMatchAfterAnotherProgramWritesByThePlainStatements) {
    const std::vector<std::string> texts = {"MÜLLER besucht Москва",
                                            "ΣΟΦΊΑ sagt привет",
                                            "季度财务报告：请在本周五之前确认",
                                            "build for x86_64 in snake_case",
                                            "the quarterly report is late",
                                            "roadmap with attachment"};
    std::vector<model::StoredMessage> ours;
    for (int i = 0; i < 12; ++i) {
        auto m = make_message("t" + std::to_string(i), "a1", i % 2 ? "a1:INBOX" : "a1:Archive",
                              static_cast<std::uint32_t>(5000 + i), 1'000'000 + 1000 * (i % 5),
                              i % 3 ? texts[i % texts.size()] : "plain");
        m.summary.from = kPeople[static_cast<std::size_t>(i) % kPeople.size()];
        m.summary.has_attachments = i % 2 == 0;
        m.extra.text = texts[(i + 1) % texts.size()];
        ASSERT_TRUE(store::upsert_message(*store, m)) << i;
        ours.push_back(std::move(m));
    }
    const std::vector<std::string> searches = {"MÜLLER",
                                               "müller",
                                               "Москва",
                                               "ΣΟΦΊΑ",
                                               "привет",
                                               "财务报",
                                               "请在本周五之前确认",
                                               "x86_64",
                                               "snake_case",
                                               "\"quarterly report\"",
                                               "roadmap has:attachment",
                                               "from:Ünal",
                                               "ünal@beispiel.de",
                                               "Ünal Öztürk",
                                               "quarterly"};
    auto compare_all = [&](store::Store& s, const std::string& step) {
        for (const auto& text : searches) {
            for (bool threaded : {true, false}) {
                ListQuery q{EverythingMailbox{}, text, false, 0, 20, threaded};
                ASSERT_TRUE(same_as_statements(s, *reference, q)) << step << ": " << text;
            }
        }
    };
    compare_all(*store, "before");

    int added = 0;
    auto other_round = [&](int round) {
        // Flags of every message of ours flip, the full text stays.
        for (auto& m : ours) {
            m.summary.seen = !m.summary.seen;
            m.summary.flagged = !m.summary.flagged;
            plain_upsert(*reference, m);
        }
        // New messages with the same terms, from a sender nobody else has.
        for (int i = 0; i < 3; ++i, ++added) {
            auto m = make_message("n" + std::to_string(added), "a1", "a1:INBOX",
                                  static_cast<std::uint32_t>(9000 + added), 1'030'000 + added,
                                  texts[static_cast<std::size_t>(added) % texts.size()]);
            m.summary.from = {"Ünal Öztürk", "ünal@beispiel.de"};
            m.summary.to = {kPeople[0]};
            m.extra.text = texts[static_cast<std::size_t>(added + 2) % texts.size()];
            plain_upsert(*reference, m);
        }
        // One message of ours, one of the seeded ones and the last one stored go.
        plain_delete(*reference, ours.back().summary.id);
        ours.pop_back();
        plain_delete(*reference, "m" + std::to_string(round * 7));
        plain_delete(*reference, "n" + std::to_string(added - 1));
    };
    auto one_shot = [&] {
        auto s = open_or_die(dir.path());
        s->set_one_shot(true);
        return s;
    };

    for (int round = 0; round < 2; ++round) {
        const std::string label = "round " + std::to_string(round);
        other_round(round);
        compare_all(*store, label + ", before this program writes");
        compare_all(*one_shot(), label + ", one-shot, before this program writes");
        std::mt19937_64 rng(31 + round);
        ASSERT_TRUE(store::upsert_message(*store, random_message(rng, 800 + round)));
        EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM search_stale"), 0);
        EXPECT_EQ(store_count(*store,
                              "SELECT COUNT(*) FROM fts f LEFT JOIN messages m ON m.rowid = "
                              "f.rowid WHERE m.id IS NOT f.message_id"),
                  0);
        compare_all(*store, label + ", after this program's write");
        compare_all(*one_shot(), label + ", one-shot, after this program's write");
    }
}

TEST_F(ListDifferential, FullTextRowsOffTheirMessagesRowidsAreKeyedByTheFirstWrite) {
    const std::vector<std::string> searches = {"roadmap", "财务报",    "quarter",
                                               "zqxj",    "100% done", "报表 from:alice"};
    auto compare_all = [&](store::Store& s, const std::string& step) {
        for (const auto& text : searches) {
            for (const MailboxRef& mailbox :
                 {MailboxRef{EverythingMailbox{}},
                  MailboxRef{RoleMailbox{std::nullopt, FolderRole::inbox}}}) {
                for (bool threaded : {true, false}) {
                    ListQuery q{mailbox, text, false, 0, 20, threaded};
                    ASSERT_TRUE(same_as_statements(s, *reference, q)) << step;
                }
            }
        }
    };
    compare_all(*store, "keyed");
    store.reset();
    for (const char* sql : {
             // The row of one message of a1 names the next one instead.
             "UPDATE fts SET message_id = (SELECT id FROM messages WHERE account_id = 'a1' ORDER "
             "BY rowid LIMIT 1 OFFSET 1), body = 'zqxj' WHERE rowid = (SELECT rowid FROM messages "
             "WHERE account_id = 'a1' ORDER BY rowid LIMIT 1)",
             // A new row at a rowid of its own (past every messages rowid).
             "INSERT INTO fts(rowid, message_id, subject, body) VALUES(100000, 'm10', 'zqxj', "
             "'zqxj roadmap')",
             // m13 goes, its full-text row stays.
             "DELETE FROM messages WHERE id = 'm13'",
             // A message whose full-text row is written again at another rowid.
             "DELETE FROM fts WHERE rowid = (SELECT rowid FROM messages WHERE id = 'm14'); INSERT "
             "INTO fts(message_id, subject, body) VALUES('m14', 'Roadmap review', 'the roadmap')",
         })
        exec_or_throw(*reference, sql);
    store = open_or_die(dir.path());
    std::mt19937_64 rng(8);
    ASSERT_TRUE(store::upsert_message(*store, random_message(rng, 700)));
    EXPECT_EQ(store_count(*store,
                          "SELECT COUNT(*) FROM fts f LEFT JOIN messages m ON m.rowid = f.rowid "
                          "WHERE m.id IS NOT f.message_id"),
              0);
    compare_all(*store, "keyed again");
    auto one_shot = open_or_die(dir.path());
    one_shot->set_one_shot(true);
    compare_all(*one_shot, "keyed again, one-shot");
}

}  // namespace
}  // namespace mail_core::search

namespace mail_core::search {
namespace {

// A store that lists once and exits (Store::set_one_shot) answers every list with
// guarded statements over the rows: the same pages, totals, unread ids and counts
// as the plain statements, also for summaries whose JSON holds escapes (written
// by another program) that the guards cannot see through, and after writes.
TEST_F(ListDifferential, OneShotListsMatchThePlainStatements) {
    // Member texts written with escapes: a guard that read the raw text as it is
    // would miss them. This program's writer never escapes a letter, so such rows
    // come from a file written before the address dictionary, which its
    // migration fills from what json_extract reads.
    store.reset();
    downgrade_to_before_the_dictionary();
    exec_or_throw(*reference,
                  "UPDATE messages SET sum_json = json_set(sum_json, '$.from.email', "
                  "'alice@example.org', '$.from.name', 'Alice Smith', '$.to[0].name', 'Roadmap') "
                  "WHERE id IN ('m10', 'm11', 'm12')");
    exec_or_throw(*reference,
                  "UPDATE messages SET sum_json = replace(replace(sum_json, 'lice', "
                  "'\\u006cice'), 'Roadmap', 'Road\\u006dap') WHERE id IN ('m10', 'm11', 'm12')");
    exec_or_throw(*reference,
                  "UPDATE messages SET sum_json = json_set(sum_json, '$.from.name', "
                  "'Q\"uote\\Back') WHERE id = 'm13'");
    store = open_or_die(dir.path());
    auto one_shot = open_or_die(dir.path());
    one_shot->set_one_shot(true);
    std::mt19937_64 rng(11);
    for (int n = 0; n < 300; ++n)
        ASSERT_TRUE(same_as_statements(*one_shot, *reference, random_query(rng))) << n;
    for (const char* text : {"alice", "from:alice", "ALICE", "Q\"uote", "Back", "roadmap",
                             "to:roadmap", "with:alice", "cc:alice", "li"}) {
        for (bool unread : {false, true}) {
            ListQuery q{EverythingMailbox{}, std::string(text), unread, 0, 50, false};
            ASSERT_TRUE(same_as_statements(*one_shot, *reference, q)) << text;
        }
    }
    // Writes by the other store and by raw SQL are seen at once.
    std::mt19937_64 write_rng(12);
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(store::upsert_message(*store, random_message(write_rng, 1000 + round)));
        exec_or_throw(*reference, "UPDATE messages SET pinned = 1 - pinned WHERE rowid % 7 = " +
                                      std::to_string(round));
        for (int n = 0; n < 10; ++n)
            ASSERT_TRUE(same_as_statements(*one_shot, *reference, random_query(write_rng)))
                << round;
    }
}

// A one-shot store keeps the hit rowids of a search while the file stays as it
// was read: asked again after a write of its own connection or of another one
// (full-text rows and summaries changed), it answers as the plain statements.
TEST_F(ListDifferential, OneShotSearchesSeeWritesBetweenRepeats) {
    auto one_shot = open_or_die(dir.path());
    one_shot->set_one_shot(true);
    const std::vector<std::string> searches = {"roadmap", "quarter", "from:alice", "报表"};
    auto compare_all = [&](const std::string& step) {
        for (const auto& text : searches) {
            for (bool threaded : {false, true}) {
                for (const MailboxRef& mailbox :
                     {MailboxRef{EverythingMailbox{}}, MailboxRef{EverythingMailbox{"a1"}},
                      MailboxRef{RoleMailbox{std::nullopt, FolderRole::inbox}}}) {
                    ListQuery q{mailbox, text, false, 0, 5, threaded};
                    ASSERT_TRUE(same_as_statements(*one_shot, *reference, q)) << step << text;
                }
            }
        }
    };
    compare_all("first");
    compare_all("again");
    // New plain texts, written by this store and by the other program's.
    auto retext = [&](store::Store& writer, const std::string& order, const std::string& text) {
        auto ids = store::sql::prepare(*reference,
                                       "SELECT id FROM messages ORDER BY " + order + " LIMIT 4");
        ASSERT_TRUE(ids) << ids.error();
        auto list = store::sql::collect_text_column(*ids);
        ASSERT_TRUE(list) << list.error();
        for (const auto& id : *list) {
            auto m = store::load_message(writer, id);
            ASSERT_TRUE(m && *m) << id;
            (*m)->extra.text = text;
            ASSERT_TRUE(store::rewrite_stored_message(writer, **m));
        }
    };
    retext(*one_shot, "date DESC, id", "nothing here");
    compare_all("texts rewritten by this store");
    retext(*store, "date, id", "the roadmap, quarter by quarter");
    compare_all("texts rewritten by the other program");
    rename_senders(*store, *reference, "rowid % 5 = 0", "Alice");
    compare_all("senders renamed by the other program");
    const std::string deletes = "UPDATE messages SET deleted = 1 - deleted WHERE rowid % 6 = 1";
    store_exec(*one_shot, deletes);
    compare_all(deletes);
}

// Messages whose words are too many for the word index are found through the
// full-text table, as written by the store and as filled by the migration.
TEST_F(ListDifferential, WordSearchesFindMessagesTooLongForTheWordIndex) {
    std::string run;
    while (run.size() < 30'000) run += "abcdefghij";
    const std::string text = run + "roadmap" + run + " kelvin";
    auto ids = store::sql::prepare(*reference, "SELECT id FROM messages ORDER BY id LIMIT 5");
    ASSERT_TRUE(ids) << ids.error();
    auto list = store::sql::collect_text_column(*ids);
    ASSERT_TRUE(list) << list.error();
    for (const auto& id : *list) {
        auto m = store::load_message(*store, id);
        ASSERT_TRUE(m && *m) << id;
        (*m)->extra.text = text;
        ASSERT_TRUE(store::rewrite_stored_message(*store, **m));
    }
    auto partial = [&] {
        auto stmt = store::sql::prepare(*reference, "SELECT COUNT(*) FROM search_words_partial");
        return **store::sql::first_row(*stmt, [](Statement& st) { return st.column_int64(0); });
    };
    auto compare = [&](const std::string& step) {
        auto one_shot = open_or_die(dir.path());
        one_shot->set_one_shot(true);
        for (const std::string text : {"roadmap", "jabcd", "kelvin", "quarter roadmap"}) {
            for (bool threaded : {false, true}) {
                for (const MailboxRef& mailbox :
                     {MailboxRef{EverythingMailbox{}}, MailboxRef{EverythingMailbox{"a1"}}}) {
                    ListQuery q{mailbox, text, false, 0, 50, threaded};
                    ASSERT_TRUE(same_as_statements(*store, *reference, q)) << step << text;
                    ASSERT_TRUE(same_as_statements(*one_shot, *reference, q)) << step << text;
                }
            }
        }
    };
    EXPECT_EQ(partial(), 5);
    compare("written");
    store.reset();
    exec_or_throw(*reference,
                  "DROP TABLE search_word_terms; DROP TABLE search_words; "
                  "DROP TABLE search_words_partial; PRAGMA user_version = 6");
    store = open_or_die(dir.path());
    EXPECT_EQ(partial(), 5);
    compare("migrated");
}

}  // namespace
}  // namespace mail_core::search

namespace mail_core::search {
namespace {

// Every list of a role, a folder, the pinned, the snoozed or all mail (threaded
// or flat, unread or not, any page) as the plain statements give it, read through the narrow
// indexes. Checked on this store, on a
// second store and on a one-shot store, before and after writes of this
// connection and of another one, odd values included (a date as a real number,
// a flag as text, a pin inside a thread, an account disabled, a folder's role
// moved).
TEST_F(ListDifferential, ListsFromTheIndexesMatchThePlainStatementsAcrossWrites) {
    auto second = open_or_die(dir.path());
    auto one_shot = open_or_die(dir.path());
    one_shot->set_one_shot(true);
    std::vector<MailboxRef> mailboxes;
    for (const auto& [path, role] : kFolders) {
        mailboxes.push_back(RoleMailbox{std::nullopt, role});
        mailboxes.push_back(RoleMailbox{"a1", role});
        mailboxes.push_back(FolderMailbox{"a%2:" + path});
    }
    mailboxes.push_back(FolderMailbox{"off:INBOX"});
    mailboxes.push_back(FolderMailbox{"nowhere"});
    mailboxes.push_back(PinnedMailbox{});
    mailboxes.push_back(PinnedMailbox{"a1"});
    mailboxes.push_back(SnoozedMailbox{});
    mailboxes.push_back(EverythingMailbox{});
    mailboxes.push_back(EverythingMailbox{"a%2"});
    mailboxes.push_back(EverythingMailbox{"nobody"});
    auto compare_all = [&](const std::string& step) {
        for (const auto& mailbox : mailboxes) {
            for (bool threaded : {true, false}) {
                for (bool unread : {false, true}) {
                    for (auto [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 50},
                                                 {0, 1},
                                                 {3, 5},
                                                 {-2, -1},
                                                 {40, 10}}) {
                        ListQuery q{mailbox, std::nullopt, unread, offset, limit, threaded};
                        const Page want = reference_page(*reference, q);
                        for (store::Store* s : {store.get(), second.get(), one_shot.get()}) {
                            auto page = list_message_page(*s, q, kListNow);
                            ASSERT_TRUE(page) << page.error();
                            Page got{{}, page->total};
                            for (const auto& m : page->items)
                                got.items.push_back(Item{m.id, m.thread_count, m.seen});
                            ASSERT_EQ(got, want) << step << " " << *encode_list_query(q);
                        }
                    }
                }
            }
        }
        for (const auto& mailbox : mailboxes) {
            const auto want = reference_unread(*reference, mailbox, std::nullopt);
            for (store::Store* s : {store.get(), second.get(), one_shot.get()}) {
                auto unread = unread_ids_in_view(*s, mailbox, std::nullopt, kListNow);
                ASSERT_TRUE(unread) << unread.error();
                std::sort(unread->begin(), unread->end());
                ASSERT_EQ(*unread, want) << step;
            }
        }
    };
    compare_all("as stored");
    std::mt19937_64 rng(21);
    ASSERT_TRUE(store::upsert_message(*store, random_message(rng, 500)));
    ASSERT_TRUE(store::upsert_message(*second, random_message(rng, 501)));
    compare_all("new messages of both stores");
    const std::vector<std::string> writes = {
        // A pinned message that is not its thread's newest, and one that is.
        "UPDATE messages SET pinned = 1 WHERE id IN (SELECT id FROM messages WHERE folder_id = "
        "'a1:INBOX' ORDER BY date LIMIT 2)",
        "UPDATE messages SET seen = 1 - seen, date = date + 1000 WHERE rowid % 5 = 0",
        "UPDATE messages SET date = 1005000.5 WHERE id = 'm4'",
        "UPDATE messages SET seen = 'no' WHERE id = 'm7'",
        "UPDATE messages SET snooze_until = 5 WHERE rowid % 7 = 1",
        "UPDATE messages SET thread_id = 'a1|t0' WHERE rowid % 9 = 2",
        "DELETE FROM messages WHERE rowid % 11 = 3",
        "UPDATE accounts SET data = json_set(data, '$.enabled', json('false')) WHERE id = 'a1'",
        "UPDATE folders SET data = json_set(data, '$.role', 'inbox') WHERE id = 'a%2:Archive'",
    };
    for (const auto& sql : writes) {
        exec_or_throw(*reference, sql);
        compare_all(sql);
    }
    // This program's own connection, inside a transaction it rolls back.
    store_exec(*store,
               "BEGIN; UPDATE messages SET deleted = 1 WHERE folder_id = 'a%2:INBOX'; ROLLBACK");
    compare_all("rolled back");
}

// A file the previous build wrote (its schema built from the steps before the
// one that adds the list indexes, with the fixture's mail copied in) answers
// every list the same: opened while another program holds the lock to migrate
// it (without the indexes), and once migrated (with them).
TEST_F(ListDifferential, AnOlderFileListsTheSameBeforeAndAfterItsIndexesAreBuilt) {
    TempDir older;
    {
        auto conn = raw_connection(older.path());
        exec_or_throw(conn, "PRAGMA journal_mode = WAL");
        constexpr int kBeforeListIndexes = 4;
        for (int n = 1; n <= kBeforeListIndexes; ++n)
            exec_or_throw(conn, std::string(store::kMigrations[n - 1]));
        exec_or_throw(conn, "PRAGMA user_version = " + std::to_string(kBeforeListIndexes));
        exec_or_throw(conn, "ATTACH '" + (dir.path() / store::kDatabaseFile).string() +
                                "' AS current; "
                                "INSERT INTO accounts SELECT * FROM current.accounts; "
                                "INSERT INTO folders SELECT * FROM current.folders; "
                                "INSERT INTO messages SELECT * FROM current.messages; "
                                "INSERT INTO fts(rowid, message_id, subject, body) "
                                "SELECT rowid, message_id, subject, body FROM current.fts; "
                                "DETACH current");
    }
    auto has_list_index = [](store::Store& s) {
        return s.with_connection([](Connection& conn) {
            auto stmt = store::sql::prepare(
                conn, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'messages_list'");
            return **store::sql::first_row(*stmt, [](Statement& st) { return st.column_int64(0); });
        });
    };
    auto compare = [&](store::Store& s) {
        std::mt19937_64 rng(31);
        for (int n = 0; n < 120; ++n)
            ASSERT_TRUE(same_as_statements(s, *reference, random_query(rng))) << n;
    };
    {
        auto other = raw_connection(older.path());
        exec_or_throw(other, "BEGIN IMMEDIATE; INSERT INTO kv(key, value) VALUES('x', 'y')");
        auto locked = open_or_die(older.path());
        EXPECT_EQ(has_list_index(*locked), 0);
        compare(*locked);
        exec_or_throw(other, "ROLLBACK");
    }
    auto migrated = open_or_die(older.path());
    EXPECT_EQ(has_list_index(*migrated), 1);
    compare(*migrated);
}

// The searches of a process that lists once, over the address dictionary and the
// full-text rowids, against the plain statements: on a file written at the
// schema before the dictionary (with full-text rows off their messages' rowids)
// and migrated on open, after writes of both connections, and with a summary the
// dictionary cannot stand for (the plain terms answer then).
TEST_F(ListDifferential, SearchesOverTheAddressDictionaryMatchAfterMigration) {
    const std::vector<std::string> searches = {"from:alice",
                                               "from:%",
                                               "from:张伟",
                                               "to:bob_",
                                               "cc:carol",
                                               "with:example.net",
                                               "roadmap",
                                               "ROADMAP",
                                               "财务报",
                                               "dave@example",
                                               "Smith",
                                               "例子",
                                               "Da",
                                               "a",
                                               "50%",
                                               "\\",
                                               "zqxj",
                                               "报告 from:zhang",
                                               "lunch is:unread",
                                               "from:ALICE with:y.org",
                                               "percent%"};
    const std::vector<MailboxRef> mailboxes = {EverythingMailbox{},
                                               EverythingMailbox{"a1"},
                                               EverythingMailbox{"a%2"},
                                               RoleMailbox{std::nullopt, FolderRole::inbox},
                                               RoleMailbox{"a1", FolderRole::sent},
                                               FolderMailbox{"a%2:INBOX"}};
    auto compare_all = [&](store::Store& s, const std::string& step) {
        for (const auto& text : searches)
            for (const auto& mailbox : mailboxes)
                for (bool threaded : {false, true}) {
                    ListQuery q{mailbox, text, false, 0, 20, threaded};
                    ASSERT_TRUE(same_as_statements(s, *reference, q)) << step;
                }
    };
    // The file as the schema before the dictionary left it: no search tables, and
    // full-text rows at rowids of their own.
    store.reset();
    downgrade_to_before_the_dictionary();
    exec_or_throw(*reference,
                  "DELETE FROM fts WHERE rowid = (SELECT rowid FROM messages WHERE id = 'm14'); "
                  "INSERT INTO fts(rowid, message_id, subject, body) VALUES(100000, 'm14', "
                  "'zqxj', 'zqxj roadmap')");
    // A summary whose To entries the terms read as text, which only an older
    // version can have written.
    exec_or_throw(*reference,
                  "UPDATE messages SET sum_json = json_set(sum_json, '$.to', json('[\"Alice\"]')) "
                  "WHERE id = 'm50'");
    store = open_or_die(dir.path());
    store->set_one_shot(true);
    EXPECT_EQ(store_count(*store, "PRAGMA user_version"), store::kSchemaVersion);
    EXPECT_EQ(store_count(*store,
                          "SELECT COUNT(*) FROM fts f JOIN messages m ON m.rowid = f.rowid AND "
                          "m.id = f.message_id WHERE f.body = 'zqxj roadmap'"),
              1);
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM search_odd_summary"), 1);
    compare_all(*store, "migrated");

    auto second = open_or_die(dir.path());
    std::mt19937_64 rng(77);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(store::upsert_message(*second, random_message(rng, 500 + round)));
        ASSERT_TRUE(store::upsert_message(*second, random_message(rng, round)));  // rewritten
        ASSERT_TRUE(store::delete_message_row(*second, {"m" + std::to_string(30 + round)}));
        // The same message with other people, twice in one To, and a name
        // that is empty.
        auto changed = store::load_message(*second, "m" + std::to_string(40 + round));
        ASSERT_TRUE(changed && *changed);
        auto m = std::move(**changed);
        m.summary.from.name = "Zed 50%";
        m.summary.to = {{std::string(), "dave@example.org"}, {std::string(), "dave@example.org"}};
        m.summary.cc = {{"Carol", "c@x"}};
        ASSERT_TRUE(store::rewrite_stored_message(*second, m));
        compare_all(*store, "round " + std::to_string(round));
    }
    // The odd summary rewritten by this version is one like any other.
    ASSERT_TRUE(store::upsert_message(*second, random_message(rng, 50)));
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM search_odd_summary"), 0);
    compare_all(*store, "odd summary rewritten");
    // A batch that stores new messages and rewrites stored ones.
    store::MessageBatch batch;
    for (int i : {60, 600, 601, 61}) batch.messages.push_back(random_message(rng, i));
    ASSERT_TRUE(store::write_message_batch(*second, batch));
    compare_all(*store, "batch");
}

}  // namespace
}  // namespace mail_core::search
