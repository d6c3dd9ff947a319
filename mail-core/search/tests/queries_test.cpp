/*
 * Runs the list, search, unread and date range queries against a store opened in a temporary
 * directory and compares the ids, order and counts that come back. Every test gets a fresh fixture
 * whose SetUp writes accounts, then folders, then messages, so a test may damage a row without
 * affecting another. The expectations rest on the exact dates, flags and thread ids seeded there,
 * so changing one seeded message can shift results in several tests.
 */
#include "search/queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/tests/message_fixture.h"
#include "store/tests/test_util.h"

namespace mail_core::search {
namespace {

using namespace store::testing;
using model::FolderRole;
using model::StoredMessage;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// A fixed clock handed to the queries, so whether a message counts as snoozed doesn't depend on
// when the tests run.
constexpr std::int64_t kQueryNow = 10'000'000'000;

// Two enabled accounts and a disabled one, with a small mailbox each.
class SeededStore : public ::testing::Test {
  protected:
    void SetUp() override {
        store = open_or_die(dir.path());
        // Only the first element spells out its type; the list's element type is deduced from it,
        // which lets the others be plain braces. A failed ASSERT in SetUp also keeps the test body
        // from running on a half-filled store.
        for (auto [id, enabled] : {std::pair{"a1", true}, {"a2", true}, {"off", false}})
            ASSERT_TRUE(store::upsert_account(*store, make_account(id, enabled)));
        for (auto [acc, path, role] : {std::tuple{"a1", "INBOX", FolderRole::inbox},
                                       {"a1", "Spam", FolderRole::junk},
                                       {"a1", "Sent", FolderRole::sent},
                                       {"a2", "INBOX", FolderRole::inbox},
                                       {"off", "INBOX", FolderRole::inbox}})
            ASSERT_TRUE(store::upsert_folder(*store, make_folder(acc, path, role)));

        auto m1 = make_message("m1", "a1", "a1:INBOX", 1, 1000, "季度财务报告");
        m1.summary.thread_id = "a1|T1";
        m1.summary.from = {"Alice Smith", "alice@example.org"};
        m1.summary.seen = true;
        // This phrase is in the body alone, so a search that finds m1 by it must have read the
        // body and not the subject.
        m1.extra.text = "请查看附件中的报表";
        auto m2 = make_message("m2", "a1", "a1:INBOX", 2, 2000, "Re: 季度财务报告");
        m2.summary.thread_id = "a1|T1";
        m2.summary.from = {"Bob", "bob@example.org"};
        auto m3 = make_message("m3", "a1", "a1:INBOX", 3, 500, "Pinned note");
        m3.summary.pinned = true;
        m3.summary.seen = true;
        // Same thread key as m1 and m2 but another account: another thread.
        auto m4 = make_message("m4", "a2", "a2:INBOX", 1, 3000, "Lunch");
        m4.summary.thread_id = "a2|T1";
        m4.summary.from = {"Carol", "carol@example.net"};
        m4.summary.to = {{"Dave", "dave@example.net"}};
        m4.summary.snippet = "明天中午见";
        // The newest message of all, so it would show up near the top of the unified inbox if the
        // role filter let junk through.
        auto m5 = make_message("m5", "a1", "a1:Spam", 1, 4000, "Cheap pills");
        // Shares the searched text with m1, m2 and m7, so it would surface if a query ignored the
        // account's disabled state.
        auto m6 = make_message("m6", "off", "off:INBOX", 1, 1500, "财务报 of a disabled account");
        auto m7 = make_message("m7", "a1", "a1:INBOX", 7, 2500, "季度财务报告 snoozed");
        // One past the query time, so m7 is still snoozed when the lists are read.
        m7.summary.snooze_until = kQueryNow + 1;
        auto p = make_message("p", "a1", "a1:Sent", model::kPlaceholderUidBase, 1500,
                              "sent placeholder");
        for (const StoredMessage* m : {&m1, &m2, &m3, &m4, &m5, &m6, &m7, &p})
            ASSERT_TRUE(store::upsert_message(*store, *m));
    }

    std::vector<std::string> ids(const ListQuery& q) {
        auto page = list_message_page(*store, q, kQueryNow);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. A failed query is still recorded, so the empty result can't pass for a
        // genuine "no matches".
        EXPECT_TRUE(page) << page.error();
        std::vector<std::string> out;
        if (page)
            for (const auto& s : page->items) out.push_back(s.id);
        return out;
    }
    std::vector<std::string> search(const std::string& text,
                                    MailboxRef mailbox = EverythingMailbox{}) {
        // Unthreaded, so each matching message is listed by itself, and the limit of 50 is well
        // above the eight seeded messages.
        return ids(ListQuery{std::move(mailbox), text, false, 0, 50, false});
    }

    // Declared before the store so that it is destroyed after it: members go in reverse order, and
    // the store is closed while its directory still exists.
    TempDir dir;
    std::unique_ptr<store::Store> store;
    const MailboxRef unified_inbox = RoleMailbox{std::nullopt, FolderRole::inbox};
};

TEST_F(SeededStore, ThreadedListPutsPinnedFirstAndCollapsesThreads) {
    auto page = list_message_page(
        *store, ListQuery{unified_inbox, std::nullopt, false, 0, 50, true}, kQueryNow);
    ASSERT_TRUE(page) << page.error();
    // Four messages match (m1 to m4), and m1 and m2 share a thread, which leaves three.
    EXPECT_EQ(page->total, 3);  // threads: a1|T1, m3's, a2|T1
    ASSERT_EQ(page->items.size(), 3u);
    // Pinned goes before date: m3 at 500 is older than every other match yet comes first, then m4
    // at 3000 and m2 at 2000.
    EXPECT_EQ(page->items[0].id, "m3");
    EXPECT_EQ(page->items[1].id, "m4");
    EXPECT_EQ(page->items[2].id, "m2");  // the newest of its thread
    EXPECT_EQ(page->items[2].thread_count, 2);
    EXPECT_FALSE(page->items[2].seen);
    EXPECT_TRUE(page->items[0].seen);

    // Unthreaded: messages counted one by one, thread counts still filled in.
    auto flat = list_message_page(
        *store, ListQuery{unified_inbox, std::nullopt, false, 0, 50, false}, kQueryNow);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->total, 4);
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (const auto& s : flat->items) rows.emplace_back(s.id, s.thread_count);
    EXPECT_THAT(rows,
                ElementsAre(std::pair{std::string("m3"), 1}, std::pair{std::string("m4"), 1},
                            std::pair{std::string("m2"), 2}, std::pair{std::string("m1"), 2}));
    // A thread with only read matching messages stays read; the unread one is left out.
    auto read_only = list_message_page(
        *store, ListQuery{unified_inbox, "is:read", false, 0, 50, true}, kQueryNow);
    ASSERT_TRUE(read_only);
    EXPECT_EQ(read_only->items.size(), 2u);
    EXPECT_TRUE(read_only->items[1].seen);
    // m2 is newer but unread, so the filter drops it and m1 becomes its thread's item: the newest
    // is picked among matching messages only.
    EXPECT_EQ(read_only->items[1].id, "m1");

    // Offset 1 and limit 1 over the flat order m3, m4, m2, m1 give the second row.
    EXPECT_THAT(ids(ListQuery{unified_inbox, std::nullopt, false, 1, 1, false}), ElementsAre("m4"));
    // With the unread flag set, m3 drops out although it is pinned.
    EXPECT_THAT(ids(ListQuery{unified_inbox, std::nullopt, true, 0, 50, true}),
                ElementsAre("m4", "m2"));
    auto scheduled = list_message_page(
        *store, ListQuery{ScheduledMailbox{}, std::nullopt, false, 0, 50, true}, kQueryNow);
    ASSERT_TRUE(scheduled);
    EXPECT_EQ(scheduled->total, 0);
    EXPECT_TRUE(scheduled->items.empty());
}

TEST_F(SeededStore, SearchesTextAddressesAndFolders) {
    // Three CJK characters through the trigram index, in subjects and in bodies.
    EXPECT_THAT(search("财务报"), UnorderedElementsAre("m1", "m2", "m7"));
    // The snoozed m7 is found when searching everything but is hidden from the inbox view.
    EXPECT_THAT(search("财务报", unified_inbox), UnorderedElementsAre("m1", "m2"));
    EXPECT_THAT(search("附件中"), ElementsAre("m1"));
    // Two characters: shown values only, never the JSON key names.
    EXPECT_THAT(search("中午"), ElementsAre("m4"));
    // Matches the recipient name "Dave", which only m4 carries.
    EXPECT_THAT(search("Da"), ElementsAre("m4"));
    EXPECT_THAT(search("id"), ElementsAre());
    EXPECT_THAT(search("to"), ElementsAre());
    // Addresses and names.
    EXPECT_THAT(search("from:ALICE"), ElementsAre("m1"));
    EXPECT_THAT(search("from:carol"), ElementsAre("m4"));
    EXPECT_THAT(search("dave@example"), ElementsAre("m4"));
    EXPECT_THAT(search("to:dave"), ElementsAre("m4"));
    EXPECT_THAT(search("in:spam"), ElementsAre("m5"));
    EXPECT_THAT(search("in:Work"), ElementsAre());
    // Terms are combined with AND: the text alone finds m1, m2 and m7, and the sender narrows that
    // to m2.
    EXPECT_THAT(search("财务报 from:bob"), ElementsAre("m2"));
    // Both date spellings are accepted, with dashes or with slashes and no zero padding. All
    // messages but the disabled account's m6 fall in the range, junk, snoozed and placeholder
    // included.
    EXPECT_THAT(search("since:1970-01-01 before:1970/1/2"),
                UnorderedElementsAre("m1", "m2", "m3", "m4", "m5", "m7", "p"));
    // The percent sign is taken literally; as a LIKE wildcard it would match every message.
    EXPECT_THAT(search("%"), ElementsAre());

    auto unread = unread_ids_in_view(*store, unified_inbox, std::nullopt, kQueryNow);
    ASSERT_TRUE(unread);
    EXPECT_THAT(*unread, UnorderedElementsAre("m2", "m4"));
    EXPECT_THAT(*unread_ids_in_view(*store, unified_inbox, "from:bob", kQueryNow),
                ElementsAre("m2"));
}

TEST_F(SeededStore, DateRangesCountServerStateOnly) {
    // m3 (pinned) at 500, m1 at 1000, m2 at 2000; the placeholder at 1500, the
    // snoozed m7 and the disabled account's m6 never count.
    auto filter = build_date_range_filter(EverythingMailbox{}, 3000, 500, {"a1:Spam"});
    auto count = count_in_date_range(*store, filter);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, (DateRangeCount{3, 1}));

    // The same filter, but the true flag leaves out the pinned m3, so two of the three counted
    // messages are returned.
    auto moving = messages_in_date_range(*store, filter, true);
    ASSERT_TRUE(moving) << moving.error();
    std::vector<std::pair<std::string, std::uint32_t>> rows;
    for (const auto& m : *moving) rows.emplace_back(m.summary.id, m.uid);
    EXPECT_THAT(rows,
                ElementsAre(std::pair{std::string("m1"), 1u}, std::pair{std::string("m2"), 2u}));
    // The messages come back with their bodies, not just their summaries.
    EXPECT_EQ(moving->front().extra.text, "请查看附件中的报表");

    auto snoozed = build_date_range_filter(SnoozedMailbox{}, std::nullopt, std::nullopt, {});
    // Zero even with no date bounds and with m7 snoozed, since snoozed messages are not counted
    // here whatever the mailbox.
    EXPECT_EQ(*count_in_date_range(*store, snoozed), (DateRangeCount{0, 0}));
}

TEST_F(SeededStore, AnUndecodableSummaryFailsTheWholeList) {
    // Still valid JSON, but with every field except the id gone, so it is decoding the summary
    // that fails, not parsing the text.
    store_exec(*store, "UPDATE messages SET sum_json = '{\"id\":\"m4\"}' WHERE id = 'm4'");
    auto page = list_message_page(
        *store, ListQuery{unified_inbox, std::nullopt, false, 0, 50, true}, kQueryNow);
    // One bad row makes the whole call return an error; m4 is not skipped, which would give a
    // short page that looks complete.
    ASSERT_FALSE(page);
    EXPECT_THAT(page.error().text, StartsWith("本地数据库错误："));
}

}  // namespace
}  // namespace mail_core::search
