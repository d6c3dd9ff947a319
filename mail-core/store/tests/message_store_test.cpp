/*
 * Checks the message store: single and batch writes, loads, flag refreshes, removals, and the
 * queries behind body download, snoozing and sent copies. A message lives in several places at
 * once: its row with plain columns, the JSON in that row, a full-text row and a row of search
 * words, the last two sharing the message's rowid. Most tests write through the public calls and
 * then look at these places with raw SQL, since a load alone would not show that one of them had
 * drifted. The later tests compare two ways of doing the same work: a batch against single writes,
 * and the direct JSON writer against the model's.
 */
#include "store/message_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "model/message.h"
#include "store/contacts.h"
#include "store/record_text.h"
#include "store/tests/message_fixture.h"
#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Gives each test a new store holding one enabled account, acc, with the folders INBOX, Trash and
// Sent. The tests add their own messages through put and inspect the full-text table through
// fts_rows and rowid_of.
class MessageStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store = open_or_die(dir.path());
        ASSERT_TRUE(upsert_account(*store, make_account("acc")));
        ASSERT_TRUE(upsert_folder(*store, make_folder("acc", "INBOX", model::FolderRole::inbox)));
        ASSERT_TRUE(upsert_folder(*store, make_folder("acc", "Trash", model::FolderRole::trash)));
        ASSERT_TRUE(upsert_folder(*store, make_folder("acc", "Sent", model::FolderRole::sent)));
    }

    // A failed ASSERT leaves only this method, not the test that called it. The test is marked as
    // failed but runs on, so later failures may only follow from this one.
    void put(const model::StoredMessage& m) {
        ASSERT_TRUE(upsert_message(*store, m)) << m.summary.id;
    }

    // (rowid, message_id, subject, body) of every full-text row, by rowid.
    std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>> fts_rows() {
        // Reads on the store's own connection and copies the values out before the next step.
        // Comparing whole rows in rowid order also catches extra, missing or wrongly keyed
        // full-text rows, which a count would miss.
        return store->with_connection([](sql::Connection& conn) {
            auto stmt = sql::prepare(
                conn, "SELECT rowid, message_id, subject, body FROM fts ORDER BY rowid");
            std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>> rows;
            while (*stmt->step()) {
                rows.emplace_back(*stmt->column_int64(0), *stmt->column_text(1),
                                  *stmt->column_text(2), *stmt->column_text(3));
            }
            return rows;
        });
    }

    std::int64_t rowid_of(const std::string& id) {
        // store_count returns the single integer a query yields, so it serves for reading a rowid
        // as well as for counting.
        return store_count(*store, "SELECT rowid FROM messages WHERE id = '" + id + "'");
    }

    // The directory is declared before the store because members are destroyed in reverse order:
    // the store goes first, while its directory still exists.
    TempDir dir;
    std::unique_ptr<Store> store;
    const std::string inbox = "acc:INBOX";
    const std::string trash = "acc:Trash";
    const std::string sent = "acc:Sent";
};

TEST_F(MessageStoreTest, UpsertReplacesTheRowAndItsFullTextRow) {
    auto first = make_message("m1", "acc", inbox, 7, 1000, "季度财务报告");
    first.summary.pinned = true;
    first.summary.snooze_until = 5000;
    first.body_raw = "<p>body</p>";
    first.extra.text = "first text";
    put(first);

    // The second write carries no pin, snooze or body: they are cleared.
    auto second = make_message("m1", "acc", inbox, 7, 2000, "季度财务报告 (2)");
    second.summary.seen = true;
    put(second);

    auto loaded = load_message(*store, "m1");
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(**loaded, second);
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM messages"), 1);
    // The load above compares the decoded message. This query checks the plain columns, which hold
    // the same facts for use in SQL and must be rewritten together with the JSON.
    EXPECT_EQ(store_count(*store,
                          "SELECT COUNT(*) FROM messages WHERE pinned = 0 AND snooze_until IS NULL "
                          "AND body_raw IS NULL AND seen = 1 AND date = 2000"),
              1);

    // A header without text has an empty full-text body; the body's text replaces it.
    EXPECT_THAT(fts_rows(), ElementsAre(std::tuple{rowid_of("m1"), "m1", "季度财务报告 (2)", ""}));
    second.extra.text = "the downloaded text";
    put(second);
    EXPECT_THAT(fts_rows(), ElementsAre(std::tuple{rowid_of("m1"), "m1", "季度财务报告 (2)",
                                                   "the downloaded text"}));
}

TEST_F(MessageStoreTest, NewIdOnAnOccupiedUidFailsAndChangesNothing) {
    put(make_message("m1", "acc", inbox, 7, 1000, "one"));
    // m2 asks for UID 7 of the folder, which m1 holds. The write must fail rather than replace m1,
    // as a plain replace on conflict would do, and m2's full-text row must not stay behind.
    auto clash = make_message("m2", "acc", inbox, 7, 2000, "two");
    clash.extra.text = "other";
    auto r = upsert_message(*store, clash);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text, StartsWith("本地数据库错误："));
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM messages"), 1);
    EXPECT_THAT(fts_rows(), ElementsAre(std::tuple{rowid_of("m1"), "m1", "one", ""}));
}

TEST_F(MessageStoreTest, LoadsByIdAndUidAndFailsOnUndecodableJson) {
    // 3000000000 does not fit a signed 32-bit integer, so both loads show that the UID survives
    // storage unsigned.
    auto m = make_message("m1", "acc", inbox, 3000000000u, 1000);
    m.body_raw = "<b>hi</b>";
    m.extra.message_id_header = "abc@example.org";
    put(m);
    EXPECT_EQ(**load_message(*store, "m1"), m);
    EXPECT_EQ(**load_message_by_uid(*store, inbox, 3000000000u), m);
    EXPECT_FALSE(*load_message(*store, "nope"));
    EXPECT_FALSE(*load_message_by_uid(*store, inbox, 8));

    // Removing one key leaves valid JSON that no longer decodes. Both loads must report this as an
    // error, which is different from the empty result for a message that is not stored.
    store_exec(*store, "UPDATE messages SET sum_json = json_remove(sum_json, '$.threadCount')");
    auto broken = load_message(*store, "m1");
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error().text, StartsWith("本地数据库错误："));
    EXPECT_THAT(broken.error().text, HasSubstr("threadCount"));
    EXPECT_FALSE(load_message_by_uid(*store, inbox, 3000000000u));
}

// The server's marks change only the rows whose marks differ, and nothing else
// of them: a pin and a snooze set meanwhile, the text and the full-text row stay.
TEST_F(MessageStoreTest, FlagRefreshWritesOnlyTheMarksThatDiffer) {
    auto pinned = make_message("m1", "acc", inbox, 1, 1000, "pinned");
    pinned.summary.pinned = true;
    pinned.summary.snooze_until = 9000;
    pinned.extra.text = "kept text";
    put(pinned);
    auto same = make_message("m2", "acc", inbox, 2, 2000, "same");
    same.summary.flagged = true;
    put(same);
    // This message also has UID 1, but in Trash. UIDs are unique only within a folder, so a
    // refresh that ignored the folder would write two rows and miss the count of 1 below.
    put(make_message("m3", "acc", trash, 1, 3000, "other folder"));
    const auto fts_before = fts_rows();

    // After the UID come seen, flagged and answered, in that order. Only m1 differs from what is
    // stored: m2 already has these marks, and UID 99 is skipped without an error.
    auto written = refresh_message_flags(*store, inbox,
                                         {{1, true, false, true},
                                          {2, false, true, false},   // as stored
                                          {99, true, true, true}});  // not stored
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, 1u);

    // The expected message is the one first saved with just the two marks changed, so a lost pin,
    // snooze or text would show up here.
    auto expected = pinned;
    expected.summary.seen = true;
    expected.summary.answered = true;
    EXPECT_EQ(**load_message(*store, "m1"), expected);
    EXPECT_EQ(**load_message(*store, "m2"), same);
    EXPECT_EQ(store_count(*store,
                          "SELECT COUNT(*) FROM messages WHERE id = 'm1' AND seen = 1 "
                          "AND flagged = 0 AND answered = 1 AND pinned = 1"),
              1);
    EXPECT_EQ(fts_rows(), fts_before);
    // Sending the same marks again writes nothing, because the row now agrees with them.
    EXPECT_EQ(*refresh_message_flags(*store, inbox, {{1, true, false, true}}), 0u);
    EXPECT_EQ(*refresh_message_flags(*store, inbox, {}), 0u);
}

// A batch is one transaction: rows with their full-text rows, contact counts
// and the folder's sync state all land, or (on any failing row) none of them.
TEST_F(MessageStoreTest, BatchWritesRowsContactsAndSyncStateAllOrNothing) {
    put(make_message("m1", "acc", inbox, 1, 1000, "old"));
    MessageBatch batch;
    auto renewed = make_message("m1", "acc", inbox, 1, 1000, "renewed");
    renewed.summary.seen = true;
    auto added = make_message("m2", "acc", inbox, 2, 2000, "added");
    added.extra.text = "text";
    batch.messages = {renewed, added};
    // The two spellings differ only in case and count as one contact, giving a count of 2. The
    // second entry has no name and must not erase the "Sender" set by the first.
    batch.contacts = {{"Sender@Example.org", "Sender"}, {"sender@example.org", std::nullopt}};
    batch.sync_state = FolderSyncState{inbox, 77, 2};
    ASSERT_TRUE(write_message_batch(*store, batch));

    EXPECT_EQ(**load_message(*store, "m1"), renewed);
    EXPECT_EQ(**load_message(*store, "m2"), added);
    EXPECT_THAT(fts_rows(), ElementsAre(std::tuple{rowid_of("m1"), "m1", "renewed", ""},
                                        std::tuple{rowid_of("m2"), "m2", "added", "text"}));
    EXPECT_EQ(store_count(*store,
                          "SELECT count FROM contacts WHERE email = 'sender@example.org' "
                          "AND name = 'Sender'"),
              2);
    auto folder = load_folder(*store, inbox);
    ASSERT_TRUE(folder && *folder);
    EXPECT_EQ((*folder)->uidvalidity, 77u);
    EXPECT_EQ((*folder)->last_uid, 2u);

    // The last row takes a UID another id holds: nothing of the batch is kept.
    MessageBatch clash;
    // m3 is acceptable by itself and comes first, so it has been written by the time "other" fails
    // on UID 2, which m2 holds. Its row, the contact and the sync state must all be undone.
    clash.messages = {make_message("m3", "acc", inbox, 3, 3000),
                      make_message("other", "acc", inbox, 2, 3000)};
    clash.contacts = {{"new@example.org", std::nullopt}};
    clash.sync_state = FolderSyncState{inbox, 77, 3};
    auto r = write_message_batch(*store, clash);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text, StartsWith("本地数据库错误："));
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM messages"), 2);
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM fts"), 2);
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM contacts"), 1);
    EXPECT_EQ((*load_folder(*store, inbox))->last_uid, 2u);

    // Loading by UIDs answers the stored ones in the order asked, skipping the
    // rest, whether the UIDs lie close together (looked up by one index scan) or
    // far apart (one by one).
    for (const std::vector<std::uint32_t>& uids :
         {std::vector<std::uint32_t>{2, 9, 1}, std::vector<std::uint32_t>{2, 4000000000u, 1}}) {
        auto rows = load_messages_by_uids(*store, inbox, uids);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_THAT(*rows, ElementsAre(added, renewed));
    }
    // UIDs 1 and 2 exist only in the inbox, so the same numbers asked of Trash find nothing, and
    // that is an empty list, not an error.
    EXPECT_TRUE(load_messages_by_uids(*store, trash, {1, 2})->empty());
}

// A batch adds a new message's full-text row without first dropping one at its
// rowid, which no writer of this program leaves there. A full-text row that
// another connection left at that rowid all the same is replaced, not kept
// beside the new one nor a cause of failure.
TEST_F(MessageStoreTest, BatchReplacesAFullTextRowLeftAtANewRowid) {
    put(make_message("m1", "acc", inbox, 1, 1000, "first"));
    // SQLite normally gives a new row the largest rowid plus one, so the next message will land on
    // this number. The ASSERT after the batch confirms it, since without that the test would not
    // touch the leftover row at all.
    const std::int64_t next = rowid_of("m1") + 1;
    // The leftover row is written over a second connection, outside the store, so the store gets
    // no chance to notice it.
    auto other = raw_connection(dir.path());
    exec_or_throw(other, "INSERT INTO fts(rowid, message_id, subject, body) VALUES(" +
                             std::to_string(next) + ", 'gone', 'stale subject', 'stale body')");
    MessageBatch batch;
    auto added = make_message("m2", "acc", inbox, 2, 2000, "second");
    added.extra.text = "text";
    batch.messages = {added, make_message("m3", "acc", inbox, 3, 3000, "third")};
    ASSERT_TRUE(write_message_batch(*store, batch));
    ASSERT_EQ(rowid_of("m2"), next);
    EXPECT_THAT(fts_rows(), ElementsAre(std::tuple{rowid_of("m1"), "m1", "first", ""},
                                        std::tuple{next, "m2", "second", "text"},
                                        std::tuple{rowid_of("m3"), "m3", "third", ""}));
    // Searching for a word of the old row checks the index itself: its terms must be gone as well
    // as the visible columns.
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM fts WHERE fts MATCH 'stale'"), 0);
}

TEST_F(MessageStoreTest, DeletesRowsWithTheirFullTextRows) {
    put(make_message("m1", "acc", inbox, 1, 1000));
    put(make_message("m2", "acc", inbox, 2, 1000));
    put(make_message("m3", "acc", trash, 1, 1000));
    put(make_message("m4", "acc", trash, 2, 1000));

    // An id that is not stored is ignored and does not stop the others in the list from being
    // deleted. An empty list is accepted too.
    ASSERT_TRUE(delete_message_row(*store, {"m1", "missing"}));
    ASSERT_TRUE(delete_message_row(*store, {}));
    ASSERT_TRUE(clear_folder_messages(*store, trash));
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM messages"), 1);
    EXPECT_THAT(fts_rows(), ElementsAre(std::tuple{rowid_of("m2"), "m2", "subject", ""}));
}

// Every way message rows go takes their word rows with them: one message, a
// folder cleared, a folder pruned, an account deleted, an orphan purged.
TEST_F(MessageStoreTest, EveryRemovalTakesTheWordRowsOfItsMessages) {
    ASSERT_TRUE(upsert_account(*store, make_account("other")));
    ASSERT_TRUE(upsert_folder(*store, make_folder("other", "INBOX", model::FolderRole::inbox)));
    ASSERT_TRUE(upsert_folder(*store, make_folder("acc", "Old", model::FolderRole::other)));
    put(make_message("m1", "acc", inbox, 1, 1000));
    put(make_message("m2", "acc", inbox, 2, 1000));
    put(make_message("m3", "acc", trash, 1, 1000));
    put(make_message("m4", "acc", "acc:Old", 1, 1000));
    put(make_message("m5", "other", "other:INBOX", 1, 1000));
    // No account "gone" is ever saved, which makes m6 an orphan for purge_orphan_rows to find.
    put(make_message("m6", "gone", "gone:INBOX", 1, 1000));
    const std::string word_rows = "SELECT COUNT(*) FROM search_words";
    ASSERT_EQ(store_count(*store, word_rows), 6);

    // Each of the five calls takes one message: m1 by id, m3 with Trash, m4 with Old, which the
    // keep list does not name, m5 with its account, and m6 as an orphan. Only m2 is left.
    ASSERT_TRUE(delete_message_row(*store, {"m1"}));
    ASSERT_TRUE(clear_folder_messages(*store, trash));
    ASSERT_TRUE(prune_folders(*store, "acc", {"INBOX", "Trash", "Sent"}));
    ASSERT_TRUE(delete_account_rows(*store, "other"));
    ASSERT_TRUE(purge_orphan_rows(*store));
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM messages"), 1);
    EXPECT_EQ(store_count(*store, word_rows), 1);
    // The surviving word row has to be the one for m2. The count alone would also pass if the
    // wrong row had been kept.
    EXPECT_EQ(store_count(*store, "SELECT rowid FROM search_words"), rowid_of("m2"));
}

// A rewrite lands only on a row that is still stored: a deleted row, or one
// marked deleted, is not brought back.
TEST_F(MessageStoreTest, RewriteOfAStoredMessageLeavesAGoneRowGone) {
    auto m = make_message("m1", "acc", inbox, 1, 1000, "old");
    put(m);
    m.summary.subject = "new";
    m.extra.text = "downloaded";
    // The result tells whether a row was rewritten: true here, and false in the two cases below,
    // where a missing row is a normal outcome and not an error.
    EXPECT_EQ(rewrite_stored_message(*store, m), true);
    EXPECT_EQ(load_message(*store, "m1").value()->summary.subject, "new");
    EXPECT_THAT(fts_rows(), ElementsAre(std::tuple{rowid_of("m1"), "m1", "new", "downloaded"}));

    ASSERT_TRUE(delete_message_row(*store, {"m1"}));
    EXPECT_EQ(rewrite_stored_message(*store, m), false);
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM messages"), 0);
    EXPECT_TRUE(fts_rows().empty());

    // upsert_message, unlike the rewrite, does bring a deleted message back. It is used here to
    // get a stored row that can then be marked deleted.
    put(m);
    ASSERT_TRUE(store->with_connection(
        [](sql::Connection& c) { return c.exec("UPDATE messages SET deleted = 1"); }));
    m.summary.subject = "again";
    EXPECT_EQ(rewrite_stored_message(*store, m), false);
    // The row is still there with its mark, and load_message treats it as not stored.
    EXPECT_EQ(store_count(*store, "SELECT COUNT(*) FROM messages WHERE deleted = 1"), 1);
    EXPECT_FALSE(load_message(*store, "m1").value());
}

// Full-text rows written by earlier versions have rowids of their own (and a
// replaced message could leave an old row behind). The first write rekeys them,
// keeping the newest content of each message and dropping rows of no message.
TEST_F(MessageStoreTest, RekeysFullTextRowsOfEarlierVersions) {
    put(make_message("a", "acc", inbox, 1, 1000, "alpha"));
    put(make_message("b", "acc", inbox, 2, 1000, "bravo"));
    std::int64_t ra = rowid_of("a");
    std::int64_t rb = rowid_of("b");
    // Builds the awkward cases by hand. The rowid that belongs to b holds an old row of a, so
    // rekeying cannot simply move b's row 60 there. Message a has two rows, and the one with the
    // higher rowid, 70, is the newer. Row 50 belongs to no message.
    store_exec(*store,
               "DELETE FROM fts;"
               "INSERT INTO fts(rowid, message_id, subject, body) VALUES"
               " (" +
                   std::to_string(rb) +
                   ", 'a', 'alpha', 'old body'),"
                   " (50, 'gone', 'orphan', ''),"
                   " (60, 'b', 'bravo', 'bravo body'),"
                   " (70, 'a', 'alpha', 'new body')");

    // A fresh connection (a new program run) checks once and rekeys.
    store.reset();
    store = open_or_die(dir.path());
    put(make_message("c", "acc", inbox, 3, 1000, "charlie"));
    EXPECT_THAT(fts_rows(), ElementsAre(std::tuple{ra, "a", "alpha", "new body"},
                                        std::tuple{rb, "b", "bravo", "bravo body"},
                                        std::tuple{rowid_of("c"), "c", "charlie", ""}));
    // Removing a after the rekeying must take exactly its full-text row, leaving those of b and c.
    ASSERT_TRUE(delete_message_row(*store, {"a"}));
    EXPECT_EQ(fts_rows().size(), 2u);
}

TEST_F(MessageStoreTest, MissingBodiesLeaveOutFailuresTrashAndStoredBodies) {
    // Message n0 has UID 1 and date 100000, and n82 has UID 83 and date 100082, so the UID is the
    // number plus one and a higher number is newer.
    for (int i = 0; i < 83; ++i) {
        put(make_message("n" + std::to_string(i), "acc", inbox, static_cast<std::uint32_t>(i + 1),
                         100000 + i));
    }
    // A body that is stored but has no text in it still counts as present. This message and the
    // one in Trash are dated later than the rest, so either would come first in the list if it
    // were let through.
    auto with_body = make_message("body", "acc", inbox, 500, 999999);
    with_body.body_raw = "<p></p>";
    put(with_body);
    put(make_message("trashed", "acc", trash, 1, 999999));

    BodyFetchFailures failures;
    // 83 messages less these 3 leave 80. The newest and the oldest are among those left out, so
    // the list has to start at n81 and end at n1.
    for (int i : {82, 50, 0}) failures.add("n" + std::to_string(i));
    auto rows = load_messages_missing_body(*store, "acc", failures);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 80u);
    EXPECT_EQ(rows->front(), (MissingBody{inbox, 82, "n81"}));
    EXPECT_EQ(rows->back().message_id, "n1");
    EXPECT_EQ(
        std::ranges::count_if(*rows, [](const MissingBody& b) { return b.message_id == "n50"; }),
        0);

    // The date limit is inclusive: n80, dated exactly 100080, is returned. No failures are passed
    // to this call, so n82, left out above, appears here.
    auto recent = load_recent_missing_body_uids(*store, inbox, 100080, 10);
    ASSERT_TRUE(recent);
    EXPECT_THAT(*recent, ElementsAre(UidId{83, "n82"}, UidId{82, "n81"}, UidId{81, "n80"}));
}

TEST_F(MessageStoreTest, MessagesWithRoleLeaveOutDisabledAccountsAndBodies) {
    ASSERT_TRUE(upsert_account(*store, make_account("off", false)));
    ASSERT_TRUE(upsert_folder(*store, make_folder("off", "INBOX", model::FolderRole::inbox)));
    // A folder record without a role reads as "other".
    store_exec(*store,
               "INSERT INTO folders(id, account_id, path, data) VALUES('acc:Odd', 'acc', 'Odd', "
               "'{\"id\":\"acc:Odd\"}')");
    auto m = make_message("m1", "acc", inbox, 1, 1000);
    m.body_raw = "<p>a large body</p>";
    put(m);
    // Its folder exists but its data has no role. Compare m4 below, whose folder has no row at all
    // and which is therefore left out of the result.
    put(make_message("m2", "acc", "acc:Odd", 1, 1000));
    put(make_message("m3", "off", "off:INBOX", 1, 1000));
    put(make_message("m4", "acc", "acc:NoRow", 1, 1000));

    auto all = load_all_messages_with_role(*store, std::nullopt);
    ASSERT_TRUE(all) << all.error();
    std::vector<std::pair<std::string, model::FolderRole>> seen;
    for (const auto& r : *all) {
        // m1 was saved with a body, so this shows that the query leaves bodies out rather than
        // that there was none.
        EXPECT_FALSE(r.message.body_raw);
        seen.emplace_back(r.message.summary.id, r.role);
    }
    EXPECT_THAT(seen, UnorderedElementsAre(std::pair{std::string("m1"), model::FolderRole::inbox},
                                           std::pair{std::string("m2"), model::FolderRole::other}));
    // Naming a disabled account does not bring its messages in, and the result is empty, not an
    // error.
    EXPECT_EQ(load_all_messages_with_role(*store, "off")->size(), 0u);
}

TEST_F(MessageStoreTest, ThreadsSnoozesPlaceholdersAndMessageIdLookups) {
    // The two messages are one thread spread over two folders. Their snooze times, 500 and 501,
    // lie on either side of the moment asked about.
    auto t1 = make_message("t1", "acc", inbox, 1, 3000);
    auto t2 = make_message("t2", "acc", sent, 1, 1000);
    t1.summary.thread_id = t2.summary.thread_id = "acc|thread";
    t1.summary.snooze_until = 500;
    t2.summary.snooze_until = 501;
    t2.extra.message_id_header = "x@example.org";
    put(t1);
    put(t2);
    // The thread is listed oldest first, t2 at 1000 before t1 at 3000, although t1 was saved
    // first.
    EXPECT_THAT(*load_thread_message_ids(*store, "acc|thread"), ElementsAre("t2", "t1"));
    // A snooze is due when its time is reached, not only once it has passed: 500 counts at 500,
    // while 501 does not.
    EXPECT_THAT(*load_due_snoozed_messages(*store, 500),
                ElementsAre(DueSnooze{"t1", inbox, 1, "acc"}));
    EXPECT_THAT(*find_message_locations_by_message_id(*store, "x@example.org"),
                ElementsAre(MessageLocation{"acc", sent}));

    // A placeholder (high-bit UID) is listed as one but never counts as the copy.
    auto p2 = make_message("p2", "acc", sent, model::kPlaceholderUidBase + 2, 9000, "Hello");
    auto p1 = make_message("p1", "acc", sent, model::kPlaceholderUidBase + 1, 8000, "Hello");
    // Saved in reverse, so the list below cannot get p1 before p2 from the order of saving.
    put(p2);
    put(p1);
    EXPECT_THAT(
        *load_sent_placeholders(*store, sent),
        ElementsAre(SentPlaceholder{"p1", "Hello", 8000}, SentPlaceholder{"p2", "Hello", 9000}));
    EXPECT_FALSE(*sent_copy_exists(*store, sent, "Hello", 8000));
    // The copy is dated 128000, which is 120000 after 8000 and still accepted. Asked about 7999,
    // the gap is 120001 and the copy no longer counts. The subject must match by exact case.
    put(make_message("copy", "acc", sent, 40, 8000 + 120000, "Hello"));
    EXPECT_TRUE(*sent_copy_exists(*store, sent, "Hello", 8000));
    EXPECT_FALSE(*sent_copy_exists(*store, sent, "Hello", 8000 - 1));
    EXPECT_FALSE(*sent_copy_exists(*store, sent, "hello", 8000));
}

// Table rows as text, each value tagged with its storage class, by rowid: two
// stores hold the same rows when these are equal.
std::vector<std::string> dump_rows(Store& store, const std::string& select) {
    return store.with_connection([&](sql::Connection& conn) {
        auto stmt = sql::prepare(conn, select);
        // A query that fails to prepare must stop the test. Two empty dumps would compare equal
        // and hide the mistake.
        if (!stmt) throw std::runtime_error(stmt.error().text);
        std::vector<std::string> rows;
        while (*stmt->step()) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt->raw()); ++i) {
                // The type is read before the text is fetched, because fetching may convert the
                // value and SQLite leaves the type undefined after that. The byte count is taken
                // after the fetch and used as the length, which keeps zero bytes inside a value.
                const int type = sqlite3_column_type(stmt->raw(), i);
                row += std::to_string(type) + ":";
                if (type != SQLITE_NULL) {
                    const auto* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), i));
                    row.append(text,
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt->raw(), i)));
                }
                row += '|';
            }
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

// A batch mixing new rows, stored ones (one marked deleted), a message given
// twice and addresses repeated with and without names leaves the same rows,
// rowids, full-text rows, contact rows and sync state as writing each message
// with upsert_message and counting each address with bump_contact, in order.
TEST_F(MessageStoreTest, BatchLeavesTheRowsOfWritesOneByOne) {
    TempDir other_dir;
    auto other = open_or_die(other_dir.path());
    // Both stores start from the same rows, written in the same order, so that their rowids agree
    // as well. For the fixture's store this saves the account and folders a second time, while the
    // other store is still empty.
    for (Store* s : {store.get(), other.get()}) {
        ASSERT_TRUE(upsert_account(*s, make_account("acc")));
        ASSERT_TRUE(upsert_folder(*s, make_folder("acc", "INBOX", model::FolderRole::inbox)));
        ASSERT_TRUE(upsert_folder(*s, make_folder("acc", "Trash", model::FolderRole::trash)));
        ASSERT_TRUE(upsert_folder(*s, make_folder("acc", "Sent", model::FolderRole::sent)));
        ASSERT_TRUE(upsert_message(*s, make_message("old1", "acc", inbox, 1, 1000, "old one")));
        ASSERT_TRUE(upsert_message(*s, make_message("old2", "acc", inbox, 2, 2000, "old two")));
        ASSERT_TRUE(upsert_message(*s, make_message("gone", "acc", trash, 9, 2000)));
        // The old2 row stays in the table but is marked deleted. The batch then writes it again,
        // which has to revive the row in place under the same rowid.
        store_exec(*s, "UPDATE messages SET deleted = 1 WHERE id = 'old2'");
        ASSERT_TRUE(bump_contact(*s, "known@example.org", "Known"));
        ASSERT_TRUE(bump_contact(*s, "blank@example.org", std::nullopt));
    }

    auto message = [&](const std::string& id, std::uint32_t uid, const std::string& subject) {
        auto m = make_message(id, "acc", inbox, uid, 1000 + uid, subject);
        // The quotes, the backslash, the tab and the non-ASCII text all have to pass through the
        // JSON writer, so a difference in escaping between the two paths would show in the dumps.
        m.summary.snippet = "预览 \"quoted\" \\ tab\there";
        m.extra.message_id_header = id + "@example.org";
        m.extra.references = {"a@example.org", "b@example.org"};
        return m;
    };
    std::vector<MessageBatch> batches(2);
    auto renewed = message("old1", 1, "old one, renewed");
    renewed.extra.text = "now with text";
    renewed.body_raw = "<p>now with text</p>";
    auto revived = message("old2", 2, "old two, back");
    auto twice = message("n2", 11, "first form");
    auto again = message("n2", 11, "second form");
    again.summary.seen = true;
    again.extra.text = "second text";
    auto snoozed = message("n3", 12, "季度财务报告");
    snoozed.summary.snooze_until = 99;
    snoozed.summary.pinned = true;
    // n2 appears twice with other messages in between. Its first form fixes the rowid and its
    // second form supplies the content, so a batch that only kept the last form in its later
    // position would give different rowids.
    batches[0].messages = {message("n1", 10, "new one"), twice, renewed, snoozed, revived, again,
                           message("n4", 13, "")};
    // The names come as present, empty and missing, in differing orders and for both new and known
    // addresses. The first three spellings are one contact, and the second batch adds one more,
    // which makes the count of 4 checked at the end.
    batches[0].contacts = {{"A@Example.org", "Ann"},
                           {"a@example.org", std::nullopt},
                           {"a@EXAMPLE.org", ""},
                           {"known@example.org", ""},
                           {"KNOWN@example.org", "Known Two"},
                           {"known@example.org", std::nullopt},
                           {"blank@example.org", std::nullopt},
                           {"empty@example.org", ""},
                           {"empty@example.org", std::nullopt},
                           {"late@example.org", std::nullopt},
                           {"late@example.org", "Late"},
                           {"late@example.org", ""},
                           {"ÄRGER@example.org", "Ärger"}};
    batches[0].sync_state = FolderSyncState{inbox, 5, 13};
    auto rewritten = message("n1", 10, "new one, rewritten");
    rewritten.summary.flagged = true;
    batches[1].messages = {message("n5", 14, "five"), rewritten, message("n6", 15, "six")};
    batches[1].contacts = {{"blank@example.org", "Now Named"}, {"a@example.org", ""}};
    batches[1].sync_state = FolderSyncState{inbox, 5, 15};

    auto cache_size = [](Store& s) { return store_count(s, "PRAGMA cache_size"); };
    // Taken before the batches and compared after them: a batch must leave the connection's
    // cache_size setting as it found it.
    const auto cache_before = cache_size(*store);
    for (const auto& batch : batches) {
        ASSERT_TRUE(write_message_batch(*store, batch));
        // The single writes follow the order the batch has to match: all messages, then all
        // contacts, then the sync state.
        for (const auto& m : batch.messages) ASSERT_TRUE(upsert_message(*other, m));
        for (const auto& c : batch.contacts) ASSERT_TRUE(bump_contact(*other, c.email, c.name));
        ASSERT_TRUE(set_folder_sync_state(*other, batch.sync_state->folder_id,
                                          batch.sync_state->uidvalidity,
                                          batch.sync_state->last_uid));
    }
    EXPECT_EQ(cache_size(*store), cache_before);

    // The rowid is selected by name because * does not bring it in for a table without a column
    // standing for it. Equal contents under different rowids would otherwise pass.
    for (const char* select : {
             "SELECT rowid, * FROM messages ORDER BY rowid",
             "SELECT rowid, message_id, subject, body FROM fts ORDER BY rowid",
             "SELECT rowid, * FROM contacts ORDER BY rowid",
             "SELECT rowid, * FROM folders ORDER BY rowid",
         }) {
        EXPECT_EQ(dump_rows(*store, select), dump_rows(*other, select)) << select;
    }
    EXPECT_EQ(store_count(*store, "SELECT count FROM contacts WHERE email = 'a@example.org'"), 4);
    EXPECT_EQ(**load_message(*store, "n2"), again);
    // The message loads again, so writing it has also cleared its deleted mark.
    EXPECT_EQ(**load_message(*store, "old2"), revived);
}

// The store's direct JSON writer gives the model's text byte for byte, and
// refuses exactly the records the model's writer refuses (text that is not
// UTF-8).
TEST(RecordText, WritesTheModelsTextAndRefusesWhatItRefuses) {
    // The string with a zero byte is given its length, 12, because a plain literal would end at
    // that byte. After the entry for the highest code points and edges come byte sequences that
    // are not UTF-8: overlong forms, a surrogate, values above U+10FFFF, a stray continuation byte
    // and characters cut short.
    const std::vector<std::string> texts = {
        "",
        "plain",
        "\"quoted\" and \\back\\slash/",
        std::string("nul \0 inside", 12),
        "\x01\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x1f\x20\x7f",
        "é 中文 한국어 日本語 😀",
        "\xef\xbf\xbf \xf4\x8f\xbf\xbf \xed\x9f\xbf \xee\x80\x80",  // U+FFFF, U+10FFFF, edges
        "\xc0\x80",                                                 // overlong
        "\xc1\xbf",
        "\xe0\x80\xaf",
        "\xf0\x8f\xbf\xbf",
        "\xed\xa0\x80",  // a surrogate
        "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80",
        "\x80 lone continuation",
        "cut \xe4\xb8",
        "cut \xf0\x9f\x98",
        "\xff",
    };
    // The model's writer sets the standard: where it gives text, the direct writer must give the
    // same bytes, and where it refuses, the direct writer must refuse too. The two error messages
    // need not agree.
    auto check = [](const auto& record, const std::string& what) {
        auto model = model::json::encode(record);
        auto direct = record_text::encode(record);
        if (model) {
            ASSERT_TRUE(direct) << what;
            EXPECT_EQ(*direct, *model) << what;
        } else {
            EXPECT_FALSE(direct) << what << ": " << model.error();
        }
    };
    for (const auto& t : texts) {
        model::MessageSummary s;
        // The same text goes into the subject, a name and an address, so each place that writes a
        // string is tried with it. The largest and smallest 64-bit integers test the longest
        // numbers the writer has to produce.
        s.subject = t;
        s.from = model::Address{t, "a@example.org"};
        s.to = {model::Address{std::nullopt, t}, model::Address{"", "b"}};
        s.date = -5;
        s.snooze_until = std::numeric_limits<std::int64_t>::max();
        s.thread_count = std::numeric_limits<std::int64_t>::min();
        check(s, "summary of " + t);
        model::DetailExtra x;
        x.text = t;
        x.references = {t, "r"};
        // The text is used once as a required field and once as an optional one, with the optional
        // field absent in the other attachment. The flag and size differ as well.
        x.attachments = {model::Attachment{"0", t, "text/plain", 12, true, std::nullopt},
                         model::Attachment{"1", "f", "image/png", 0, false, t}};
        check(x, "detail of " + t);
    }
    check(model::MessageSummary{}, "empty summary");
    check(model::DetailExtra{}, "empty detail");

    // Random texts over the bytes that matter: every escape, every lead and
    // continuation range.
    std::mt19937 rng(7);
    const std::string alphabet = std::string("a\"\\\x01\x1f\x7f ", 8) + std::string(1, '\0') +
                                 "\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\x80\x8f\x90\x9f\xa0\xbf\xc0";
    for (int i = 0; i < 3000; ++i) {
        std::string t;
        // Lengths run from 0 to 7. A UTF-8 character takes at most 4 bytes, so a text can hold a
        // whole character with others around it, or break off in the middle of one.
        const int n = static_cast<int>(rng() % 8);
        for (int k = 0; k < n; ++k) t += alphabet[rng() % alphabet.size()];
        model::DetailExtra x;
        x.in_reply_to = t;
        check(x, "random text");
    }
}

}  // namespace
}  // namespace mail_core::store
