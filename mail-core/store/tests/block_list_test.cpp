/*
 * Exercises block rules, the log of blocked messages and the list of allowed message ids against a
 * store in a temporary directory. Rules are created, looked up by pattern and account, counted on
 * a hit and deleted, and two connections race to create the same one. Log entries are inserted
 * until the oldest is trimmed, then read back newest first. Raw SQL supplies rows that the
 * functions under test would not write, such as duplicates and unlisted action names.
 */
#include "store/block_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using testing::TempDir;

// Leaves action, restored and the two optional fields at their defaults; the encoded "e2" below
// shows them as trash, false and absent. The creation time is not part of the entry: it is passed
// to insert_block_log_entry, and trimming and ordering go by it.
model::BlockLogEntry make_entry(std::string id) {
    model::BlockLogEntry e;
    e.id = std::move(id);
    e.rule_id = "rule";
    e.account_id = "acc";
    e.from = "spam@bad.example";
    e.subject = "Win";
    e.date = 5;
    return e;
}

TEST(BlockListTest, RulesByPatternAndAccount) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    auto all = get_or_create_block_rule(*store, "@bad.example", std::nullopt, 100);
    ASSERT_TRUE(all) << all.error();
    // The id is a textual version 4 UUID: 36 characters with the version digit at index 14, after
    // 8 + 1 + 4 + 1 characters.
    EXPECT_EQ(all->id.size(), 36u);
    EXPECT_EQ(all->id[14], '4');
    // A repeated request returns the stored rule untouched, so the time 200 is ignored and
    // createdAt stays 100.
    auto again = get_or_create_block_rule(*store, "@bad.example", std::nullopt, 200);
    EXPECT_EQ(*again, *all);
    auto of_a = get_or_create_block_rule(*store, "@bad.example", "A", 300);
    ASSERT_TRUE(of_a) << of_a.error();
    EXPECT_NE(of_a->id, all->id);
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM blocklist"), 2);

    // Lookup matches the account exactly. "B" finds nothing although a rule for every account
    // exists, because there is no fallback to it. Patterns are compared with case.
    EXPECT_EQ(find_block_rule(*store, "@bad.example", std::nullopt).value(), *all);
    EXPECT_EQ(find_block_rule(*store, "@bad.example", "A").value(), *of_a);
    EXPECT_EQ(find_block_rule(*store, "@bad.example", "B").value(), std::nullopt);
    EXPECT_EQ(find_block_rule(*store, "@BAD.example", std::nullopt).value(), std::nullopt);

    // An older duplicate of a rule of every account (stored before the lookup
    // and insert became one transaction) is the one found.
    testing::store_exec(*store,
                        "INSERT INTO blocklist(id, pattern, account_id, created_at) "
                        "VALUES('old', '@bad.example', NULL, 50)");
    // Of two rules with the same pattern and no account, the lower creation time wins: 50 before
    // 100.
    EXPECT_EQ(find_block_rule(*store, "@bad.example", std::nullopt).value()->id, "old");

    ASSERT_TRUE(get_or_create_block_rule(*store, "x@b.example", "B", 400));
    std::vector<std::string> newest_first;
    auto rules = load_block_rules(*store);
    ASSERT_TRUE(rules) << rules.error();
    for (const auto& r : *rules) newest_first.push_back(r.id);
    // By creation time the rules run 400, 300, 100, 50, so A's rule is at index 1 and "old" at
    // index 3.
    ASSERT_EQ(newest_first.size(), 4u);
    EXPECT_EQ(newest_first[1], of_a->id);
    EXPECT_EQ(newest_first[3], "old");
    std::vector<std::string> for_a;
    auto rules_a = load_block_rules_for_account(*store, "A");
    ASSERT_TRUE(rules_a) << rules_a.error();
    for (const auto& r : *rules_a) for_a.push_back(r.id);
    // For one account the order is reversed, oldest first: 50, 100, 300. Rules without an account
    // are included and B's rule is left out.
    EXPECT_EQ(for_a, (std::vector<std::string>{"old", all->id, of_a->id}));

    ASSERT_TRUE(record_block_hit(*store, of_a->id, 777));
    // A hit on an unknown id succeeds and changes nothing, so the rule may have been deleted in
    // the meantime.
    ASSERT_TRUE(record_block_hit(*store, "missing", 777));
    auto hit = **find_block_rule(*store, "@bad.example", "A");
    EXPECT_EQ(hit.hits, 1);
    EXPECT_EQ(hit.last_hit_at, 777);
    EXPECT_EQ(
        model::json::encode(hit).value(),
        R"({"id":")" + hit.id +
            R"(","pattern":"@bad.example","accountId":"A","createdAt":300,"hits":1,"lastHitAt":777})");
    // A rule that was never hit has no lastHitAt key at all, while hits is written even when it is
    // 0.
    EXPECT_EQ(model::json::encode(*all).value(),
              R"({"id":")" + all->id + R"(","pattern":"@bad.example","createdAt":100,"hits":0})");

    // The value tells whether a row was removed, so deleting twice is no error but gives false the
    // second time.
    EXPECT_TRUE(*delete_block_rule_row(*store, of_a->id));
    EXPECT_FALSE(*delete_block_rule_row(*store, of_a->id));
}

// Two connections adding the same rule of every account at once store it once.
TEST(BlockListTest, ConcurrentCreateStoresOneRule) {
    TempDir dir;
    // Two stores on one directory give each thread its own connection, so the database has to
    // settle the race, not a lock inside one store object.
    auto first = open_store(dir.path(), StoreTimings{std::chrono::milliseconds(5000)});
    auto second = open_store(dir.path(), StoreTimings{std::chrono::milliseconds(5000)});
    ASSERT_TRUE(first && second);
    for (int round = 0; round < 10; ++round) {
        std::string pattern = "@p" + std::to_string(round) + ".example";
        // Both threads spin on this flag until both have been created, which brings their calls
        // close enough together to collide. Ten rounds with new patterns repeat the chance.
        std::atomic<bool> go{false};
        // The failures are placeholders, since a result has to hold something before its thread
        // assigns it.
        Result<model::BlockRule> a = fail(ErrorKind::other, ""), b = fail(ErrorKind::other, "");
        std::thread ta([&] {
            while (!go) std::this_thread::yield();
            a = get_or_create_block_rule(**first, pattern, std::nullopt, round);
        });
        std::thread tb([&] {
            while (!go) std::this_thread::yield();
            b = get_or_create_block_rule(**second, pattern, std::nullopt, round);
        });
        go = true;
        // The threads write a and b without a lock, so both must be joined before the results are
        // read. Joining ahead of the assertions also means that an early return cannot destroy a
        // running thread.
        ta.join();
        tb.join();
        ASSERT_TRUE(a) << a.error();
        ASSERT_TRUE(b) << b.error();
        // Equal ids show that the loser of the race got the winner's row and not an error or a
        // second rule.
        EXPECT_EQ(a->id, b->id);
    }
    EXPECT_EQ(testing::store_count(**first, "SELECT COUNT(*) FROM blocklist"), 10);
}

TEST(BlockListTest, LogTrimsAt1000AndClampsItsLimit) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    // The bound is inclusive, so 1001 entries go in with rising times 1000 to 2000. The last
    // insert pushes out e0, the oldest.
    for (int i = 0; i <= 1000; ++i) {
        ASSERT_TRUE(insert_block_log_entry(*store, make_entry("e" + std::to_string(i)), 1000 + i));
    }
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM block_log"), 1000);
    EXPECT_EQ(get_block_log_entry(*store, "e0").value(), std::nullopt);
    EXPECT_TRUE(get_block_log_entry(*store, "e1").value().has_value());

    struct Case {
        std::int64_t limit;
        std::size_t size;
    };
    // The limit is clamped to 1 through 100: 0 and -5 give one row, 7 is kept and 500 gives 100.
    // The newest entry comes first in each case.
    for (auto c : {Case{0, 1}, Case{-5, 1}, Case{7, 7}, Case{500, 100}}) {
        auto log = load_block_log(*store, c.limit);
        ASSERT_TRUE(log) << log.error();
        EXPECT_EQ(log->size(), c.size) << c.limit;
        EXPECT_EQ(log->front().id, "e1000");
    }
}

TEST(BlockListTest, LogWithEqualTimesDropsTheFirstInserted) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    // One explicit transaction around the 1000 inserts avoids a commit for each row. Raw SQL fills
    // the log to its limit without running the trim.
    testing::store_exec(*store, "BEGIN");
    for (int i = 0; i < 1000; ++i) {
        testing::store_exec(*store,
                            "INSERT INTO block_log(id, rule_id, account_id, from_addr, "
                            "subject, date, action, created_at) VALUES('e" +
                                std::to_string(i) + "', 'r', 'a', 'f', 's', 1, 'trash', 7)");
    }
    testing::store_exec(*store, "COMMIT");
    // This is row 1001 and all share the time 7, so time alone cannot choose a victim. Insertion
    // order breaks the tie: e0 goes, and the log reads "last", then e999.
    ASSERT_TRUE(insert_block_log_entry(*store, make_entry("last"), 7));
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM block_log"), 1000);
    EXPECT_EQ(get_block_log_entry(*store, "e0").value(), std::nullopt);
    EXPECT_EQ(load_block_log(*store, 2)->front().id, "last");
    EXPECT_EQ(load_block_log(*store, 2)->back().id, "e999");
}

TEST(BlockListTest, LogRowsAndAllowList) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    auto entry = make_entry("e1");
    entry.action = model::BlockAction::junk;
    entry.message_id_header = "m@x";
    entry.dest_folder_id = "acc:Junk";
    ASSERT_TRUE(insert_block_log_entry(*store, entry, 10));
    EXPECT_EQ(get_block_log_entry(*store, "e1").value(), entry);
    EXPECT_EQ(model::json::encode(entry).value(),
              R"({"id":"e1","ruleId":"rule","accountId":"acc","from":"spam@bad.example",)"
              R"("subject":"Win","date":5,"action":"junk","restored":false,)"
              R"("messageIdHeader":"m@x","destFolderId":"acc:Junk"})");
    EXPECT_EQ(model::json::encode(make_entry("e2")).value(),
              R"({"id":"e2","ruleId":"rule","accountId":"acc","from":"spam@bad.example",)"
              R"("subject":"Win","date":5,"action":"trash","restored":false})");

    ASSERT_TRUE(mark_block_log_restored(*store, "e1"));
    // Marking an unknown entry succeeds without effect.
    ASSERT_TRUE(mark_block_log_restored(*store, "missing"));
    EXPECT_TRUE(get_block_log_entry(*store, "e1").value()->restored);

    struct Case {
        const char* action;
        std::int64_t restored;
        model::BlockAction expected_action;
        bool expected_restored;
    };
    // Stored actions are read leniently: a name that is not listed, including one in the wrong
    // case or an empty one, becomes trash. A nonzero restored value such as 7 reads as true.
    const Case rows[] = {{"JUNK", 0, model::BlockAction::trash, false},
                         {"", 7, model::BlockAction::trash, true},
                         {"delete", 1, model::BlockAction::delete_, true},
                         {"junk", 0, model::BlockAction::junk, false}};
    for (const auto& c : rows) {
        // The update has no WHERE clause because e1 is the only row in the log at this point.
        testing::store_exec(*store, std::string("UPDATE block_log SET action = '") + c.action +
                                        "', restored = " + std::to_string(c.restored));
        auto e = **get_block_log_entry(*store, "e1");
        EXPECT_EQ(e.action, c.expected_action) << c.action;
        EXPECT_EQ(e.restored, c.expected_restored) << c.action;
    }

    EXPECT_FALSE(*is_message_allowed(*store, "m@x"));
    ASSERT_TRUE(allow_message_id(*store, "m@x", 1));
    // Allowing the same id again replaces its time instead of adding a row, so a single row with
    // created_at 2 remains.
    ASSERT_TRUE(allow_message_id(*store, "m@x", 2));
    EXPECT_EQ(testing::store_count(*store, "SELECT created_at FROM block_allow"), 2);
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM block_allow"), 1);
    EXPECT_TRUE(*is_message_allowed(*store, "m@x"));
    // Message ids are compared with case.
    EXPECT_FALSE(*is_message_allowed(*store, "M@x"));
}

}  // namespace
}  // namespace mail_core::store
