/*
 * Tests the queue of remote operations that a mail store keeps as jobs, each made of one operation
 * text and one or more messages. The JSON test checks the operation text by itself; the others
 * insert jobs, then read them back whole, as sets of UIDs, or through raw counts. The rows of a
 * job are tied together by job_id and numbered by seq, and the tests rely on that to rebuild
 * message order and to provoke a failure halfway through an insert.
 */
#include "store/pending_remote.h"

#include <gtest/gtest.h>

#include "model/message.h"
#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using testing::TempDir;

// Fills in just enough to tell messages apart. The body text in extra gives that part a value that
// must also survive storage when whole jobs are compared.
model::PendingRemoteMessage message(std::uint32_t uid, std::string folder, std::string id) {
    model::PendingRemoteMessage m;
    m.uid = uid;
    m.summary.id = std::move(id);
    m.summary.account_id = "acc";
    m.summary.folder_id = std::move(folder);
    m.summary.thread_id = "acc|t";
    m.summary.from = model::Address{std::nullopt, "a@example.com"};
    m.extra.text = "body";
    return m;
}

TEST(PendingRemoteOpTest, ExactTexts) {
    using Op = model::PendingRemoteOp;
    struct Case {
        Op op;
        std::string text;
    };
    // Keys are written in alphabetical order, so fallback precedes kind, and kind precedes path
    // and uidValidity. The latter is left out when there are no entries. 4294967295 is the largest
    // 32-bit unsigned value and must survive both directions.
    const Case cases[] = {
        {{Op::Role{Op::Fallback::trash}}, R"({"fallback":"Trash","kind":"role"})"},
        {{Op::Role{Op::Fallback::junk}}, R"({"fallback":"Junk","kind":"role"})"},
        {{Op::Path{"INBOX/归档"}}, R"({"kind":"path","path":"INBOX/归档"})"},
        {{Op::Expunge{}}, R"({"kind":"expunge"})"},
        // The folders' UIDVALIDITY when the job was made, folder ids in order.
        {{Op::Path{"Archive"}, {{"a:Sent", 9}, {"a:INBOX", 4294967295u}}},
         R"({"kind":"path","path":"Archive","uidValidity":{"a:INBOX":4294967295,"a:Sent":9}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(*model::encode_pending_remote_op(c.op), c.text);
        EXPECT_EQ(*model::decode_pending_remote_op(c.text), c.op);
    }
    // Reading accepts the keys in another order and ignores one it does not know.
    EXPECT_EQ(*model::decode_pending_remote_op(R"({"kind":"role","x":1,"fallback":"Junk"})"),
              (Op{Op::Role{Op::Fallback::junk}}));
    // Refused are unknown fallback or kind names, missing fields, a repeated key, a value that is
    // no object, a negative UIDVALIDITY, and a uidValidity that is an array.
    for (const char* bad :
         {R"({"kind":"role","fallback":"Spam"})", R"({"kind":"role"})", R"({"kind":"path"})",
          R"({"kind":"flag"})", R"({"path":"x"})", R"({"kind":"expunge","kind":"expunge"})", "[]",
          R"({"kind":"expunge","uidValidity":{"a:INBOX":-1}})",
          R"({"kind":"expunge","uidValidity":[7]})"}) {
        EXPECT_FALSE(model::decode_pending_remote_op(bad)) << bad;
    }
}

TEST(PendingRemoteTest, JobsComeBackInOrder) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    // A default Role encodes with the Trash fallback, which is the text the SQL count below looks
    // for.
    const std::string trash = *model::encode_pending_remote_op({model::PendingRemoteOp::Role{}});
    // The UIDs are deliberately unsorted: the messages must come back as 30, 10, 20, and sorting
    // by UID would give 10, 20, 30.
    const std::vector<model::PendingRemoteMessage> first = {message(30, "acc:INBOX", "m30"),
                                                            message(10, "acc:INBOX", "m10"),
                                                            message(20, "acc:INBOX", "m20")};
    const std::vector<model::PendingRemoteMessage> second = {message(5, "acc:Sent", "m5")};
    // job-b is created at 100 and job-a at 200, so the expected order follows creation time and
    // not the job id.
    ASSERT_TRUE(insert_pending_remote_job(*store, "job-b", "acc", trash, first, 100));
    ASSERT_TRUE(
        insert_pending_remote_job(*store, "job-a", "acc", R"({"kind":"expunge"})", second, 200));

    EXPECT_EQ(testing::store_count(*store,
                                   "SELECT COUNT(*) FROM pending_remote WHERE job_id = 'job-b' AND "
                                   "account_id = 'acc' AND created_at = 100 AND op = "
                                   "'{\"fallback\":\"Trash\",\"kind\":\"role\"}'"),
              3);
    // Joins the seq values in UID order into one number, so a single count query can check all
    // three: 1, 2 and 0 become the text 120.
    EXPECT_EQ(
        testing::store_count(*store,
                             "SELECT CAST(group_concat(seq, '') AS INTEGER) FROM (SELECT seq FROM "
                             "pending_remote WHERE job_id = 'job-b' ORDER BY uid)"),
        120);  // uid 10 → seq 1, 20 → 2, 30 → 0

    auto jobs = load_pending_remote_rows(*store);
    ASSERT_TRUE(jobs) << jobs.error();
    ASSERT_EQ(jobs->size(), 2u);
    // The operation comes back as the stored text, not decoded, so the caller has to decode it.
    EXPECT_EQ((*jobs)[0], (model::PendingRemoteJob{"job-b", "acc", trash, first}));
    EXPECT_EQ((*jobs)[1],
              (model::PendingRemoteJob{"job-a", "acc", R"({"kind":"expunge"})", second}));

    ASSERT_TRUE(delete_pending_remote_job(*store, "job-b"));
    // Deleting a job that is already gone succeeds, so a repeated delete does no harm.
    ASSERT_TRUE(delete_pending_remote_job(*store, "job-b"));
    EXPECT_EQ(load_pending_remote_rows(*store)->size(), 1u);
}

TEST(PendingRemoteTest, UidsPerFolderAndPerAccount) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    const std::string op = R"({"kind":"expunge"})";
    // UID 7 is queued in two folders of acc, and j4 uses the folder id acc:INBOX under another
    // account. UID 4 must therefore not appear in any result for acc.
    ASSERT_TRUE(insert_pending_remote_job(
        *store, "j1", "acc", op, {message(7, "acc:INBOX", "a"), message(8, "acc:INBOX", "b")}, 1));
    ASSERT_TRUE(
        insert_pending_remote_job(*store, "j2", "acc", op, {message(7, "acc:Sent", "c")}, 2));
    ASSERT_TRUE(
        insert_pending_remote_job(*store, "j3", "acc", op, {message(9, "acc:Sent", "d")}, 3));
    ASSERT_TRUE(
        insert_pending_remote_job(*store, "j4", "other", op, {message(4, "acc:INBOX", "e")}, 4));

    using Uids = std::set<std::uint32_t>;
    // The result is a set across folders, so UID 7 from INBOX and from Sent counts once.
    EXPECT_EQ(*load_pending_remote_uids(*store, "acc"), (Uids{7, 8, 9}));
    // UID 7 queued in the Sent folder does not make INBOX's UID 7 look queued
    // the other way round: each folder has its own set.
    EXPECT_EQ(*load_pending_remote_uids_in_folder(*store, "acc", "acc:INBOX"), (Uids{7, 8}));
    EXPECT_EQ(*load_pending_remote_uids_in_folder(*store, "acc", "acc:Sent"), (Uids{7, 9}));
    EXPECT_EQ(*load_pending_remote_uids_in_folder(*store, "acc", "acc:Trash"), Uids{});
    ASSERT_TRUE(delete_pending_remote_job(*store, "j1"));
    EXPECT_EQ(*load_pending_remote_uids_in_folder(*store, "acc", "acc:INBOX"), Uids{});
    // With j1 gone, 8 disappears but 7 stays, because j2 still holds it for Sent.
    EXPECT_EQ(*load_pending_remote_uids(*store, "acc"), (Uids{7, 9}));
}

TEST(PendingRemoteTest, FailuresKeepJobsWhole) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    // seq starts at 0, so the trigger refuses the third message after two rows have gone in. A
    // temporary trigger exists only on the connection that created it, so the insert has to use
    // that same connection.
    testing::store_exec(*store,
                        "CREATE TEMP TRIGGER no_third BEFORE INSERT ON pending_remote WHEN "
                        "NEW.seq = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = insert_pending_remote_job(
        *store, "j", "acc", "{}",
        {message(1, "f", "a"), message(2, "f", "b"), message(3, "f", "c")}, 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("本地数据库错误：")) << r.error();
    // Zero rows shows that the first two inserts were undone together with the third: a job is
    // stored whole or not at all.
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM pending_remote"), 0);

    // A single message has seq 0, so the trigger stays silent. The operation text {} is stored
    // without being decoded, though it has no kind.
    ASSERT_TRUE(insert_pending_remote_job(*store, "ok", "acc", "{}", {message(1, "f", "a")}, 1));
    testing::store_exec(*store, "UPDATE pending_remote SET extra_json = '{\"replyTo\":[]}'");
    auto rows = load_pending_remote_rows(*store);
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().text.starts_with("本地数据库错误：")) << rows.error();
    // A failed read must not remove the row that could not be decoded.
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM pending_remote"), 1);
}

}  // namespace
}  // namespace mail_core::store
