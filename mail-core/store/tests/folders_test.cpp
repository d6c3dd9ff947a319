/*
 * Checks the folder JSON and the store's folder calls: saving, counting, comparing UIDs with a
 * server's list, and pruning. Folder rows are saved through upsert_folder, while message rows go
 * in as raw SQL by way of add_message, so these tests do not depend on the message writer. Several
 * expected values show that the id, account and path columns of a row are kept apart from the
 * folder data beside them. Lookups go by the columns and return the data.
 */
#include "store/folders.h"

#include <gtest/gtest.h>

#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using testing::TempDir;

// The id is built as account:path, and add_message takes the account back out of it. The counts 7
// unread and 9 total are arbitrary marks: they come back unchanged from load_folder, but
// load_folders must replace them with counts of the stored messages.
StoredFolder make_folder(const std::string& account, const std::string& path,
                         model::FolderRole role = model::FolderRole::other) {
    StoredFolder f;
    f.folder = model::Folder{account + ":" + path, account, path, path, role, 7, 9};
    return f;
}

// Writes a message row and a full-text row directly. The account is the part of folder_id before
// the first colon, "a" for "a:Sent", and the folder itself need not be stored. Values are pasted
// into the SQL unescaped, so ids must not hold a single quote.
void add_message(Store& store, const std::string& folder_id, const std::string& id,
                 std::int64_t uid, bool seen, bool deleted = false) {
    auto account = folder_id.substr(0, folder_id.find(':'));
    testing::store_exec(
        store,
        "INSERT INTO messages(id, account_id, folder_id, uid, thread_id, date, subject, seen, "
        "flagged, answered, pinned, has_attachments, deleted, sum_json, extra_json) VALUES('" +
            id + "', '" + account + "', '" + folder_id + "', " + std::to_string(uid) +
            ", 't', 0, 's', " + (seen ? "1" : "0") + ", 0, 0, 0, 0, " + (deleted ? "1" : "0") +
            ", '{}', '{}')");
    testing::store_exec(
        store, "INSERT INTO fts(message_id, subject, body) VALUES('" + id + "', 's', 'b')");
}

TEST(FolderJsonTest, ExactOutputAndStrictRole) {
    model::Folder f{"a1:Sent", "a1", "已发送", "Sent", model::FolderRole::sent, 1, 2};
    const std::string text =
        R"({"id":"a1:Sent","accountId":"a1","name":"已发送","path":"Sent","role":"sent","unread":1,"total":2})";
    EXPECT_EQ(*model::encode_folder(f), text);
    EXPECT_EQ(*model::decode_folder(text), f);
    // Role names are matched by exact case: "Sent" is refused where "sent" is read, and the error
    // gives the JSON path of the field.
    auto bad = model::decode_folder(
        R"({"id":"a1:Sent","accountId":"a1","name":"n","path":"Sent","role":"Sent","unread":1,"total":2})");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text.find("$.role"), std::string::npos) << bad.error();
    auto missing = model::decode_folder(
        R"({"id":"a1:Sent","accountId":"a1","name":"n","path":"Sent","role":"sent","unread":1})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text.find("missing field `total`"), std::string::npos);
}

TEST(FolderStoreTest, UpsertLoadAndSyncState) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    auto inbox = make_folder("a1", "INBOX", model::FolderRole::inbox);
    ASSERT_TRUE(upsert_folder(*store, inbox));
    EXPECT_EQ(**load_folder(*store, "a1:INBOX"), inbox);  // absent uidvalidity stays absent
    EXPECT_EQ(
        testing::store_count(*store, "SELECT COUNT(*) FROM folders WHERE uidvalidity IS NULL"), 1);
    EXPECT_EQ(*load_folder(*store, "a1:nothing"), std::nullopt);

    // 4000000000 is above 2147483647, the largest signed 32-bit value, so it shows that
    // uidvalidity is carried as unsigned.
    ASSERT_TRUE(set_folder_sync_state(*store, "a1:INBOX", 4000000000u, 77));
    auto loaded = **load_folder(*store, "a1:INBOX");
    EXPECT_EQ(loaded.uidvalidity, 4000000000u);
    EXPECT_EQ(loaded.last_uid, 77u);
    // Setting the state of a folder that is not stored is not reported as an error.
    EXPECT_TRUE(set_folder_sync_state(*store, "a1:nothing", 1, 1));

    // An existing id changes only data and sync state; account_id and path stay.
    auto moved = inbox;
    moved.folder.account_id = "other";
    moved.folder.path = "Elsewhere";
    moved.uidvalidity = 5;
    ASSERT_TRUE(upsert_folder(*store, moved));
    // The loaded folder is the new data in full, including account "other" and path "Elsewhere",
    // although the columns counted below still say a1 and INBOX.
    EXPECT_EQ(**load_folder(*store, "a1:INBOX"), moved);
    EXPECT_EQ(
        testing::store_count(
            *store, "SELECT COUNT(*) FROM folders WHERE account_id = 'a1' AND path = 'INBOX'"),
        1);

    // The lookup matches the columns, so the old path still finds the folder and returns its new
    // data. The next check shows that the path is compared by exact case.
    EXPECT_EQ(**load_folder_by_path(*store, "a1", "INBOX"), moved.folder);
    EXPECT_EQ(*load_folder_by_path(*store, "a1", "inbox"), std::nullopt);

    // A new id for an (account, path) pair already stored breaks the uniqueness rule.
    auto twin = inbox;
    twin.folder.id = "twin";
    auto r = upsert_folder(*store, twin);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("本地数据库错误：UNIQUE constraint failed"))
        << r.error();
}

TEST(FolderStoreTest, LoadFoldersCountsLiveAndGroupsByAccount) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    ASSERT_TRUE(upsert_folder(*store, make_folder("b", "INBOX")));
    ASSERT_TRUE(upsert_folder(*store, make_folder("a", "Zeta")));
    ASSERT_TRUE(upsert_folder(*store, make_folder("a", "Alpha")));
    add_message(*store, "a:Zeta", "m1", 1, false);
    add_message(*store, "a:Zeta", "m2", 2, true);
    add_message(*store, "a:Zeta", "m3", 3, false, /*deleted=*/true);

    auto all = load_folders(*store, std::nullopt);
    ASSERT_TRUE(all) << all.error();
    std::vector<std::string> ids;
    for (const auto& f : *all) ids.push_back(f.id);
    // Accounts come in order of name, although b was saved first. Within account a, Zeta stays
    // ahead of Alpha, as they were saved, so the paths are not sorted.
    EXPECT_EQ(ids, (std::vector<std::string>{"a:Zeta", "a:Alpha", "b:INBOX"}));
    // Of Zeta's three messages, m3 is marked deleted and not counted. That leaves m1 and m2 as the
    // total of 2, and only m1 is unseen. The 9 and 7 from make_folder must not show through.
    EXPECT_EQ((*all)[0].total, 2);
    EXPECT_EQ((*all)[0].unread, 1);
    EXPECT_EQ((*all)[1].total, 0);

    auto only_b = load_folders(*store, "b");
    ASSERT_TRUE(only_b);
    ASSERT_EQ(only_b->size(), 1u);
    EXPECT_EQ((*only_b)[0].unread, 0);
}

TEST(FolderStoreTest, UidIndexIncludesPlaceholdersInOrder) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    // 2147483649 is 2^31 + 1, a UID with its high bit set, which marks a placeholder. It is
    // inserted first and expected last, so the index has to sort by number and must not read the
    // UID as a negative value.
    add_message(*store, "a:Sent", "p", 2147483649LL, true);
    add_message(*store, "a:Sent", "m9", 9, true);
    add_message(*store, "a:Sent", "m3", 3, true);
    add_message(*store, "a:Sent", "gone", 4, true, /*deleted=*/true);
    auto index = load_folder_uid_index(*store, "a:Sent");
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(*index, (std::vector<UidId>{{3, "m3"}, {9, "m9"}, {2147483649u, "p"}}));
}

TEST(FolderStoreTest, SplitAgainstTheServersUids) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    add_message(*store, "a:Sent", "p", 2147483649LL, true);
    for (int uid : {1, 3, 5, 7, 8})
        add_message(*store, "a:Sent", "m" + std::to_string(uid), uid, true);
    add_message(*store, "a:Sent", "gone", 4, true, /*deleted=*/true);
    add_message(*store, "a:Other", "o3", 3, true);
    // UIDs 3 and 7 are on both sides, so they are present. Stored 1, 5 and 8 are not on the
    // server, so they have vanished and are given by message id. 2 and 9 are only on the server
    // and appear in neither list. 4 appears in neither as well, because its stored row is marked
    // deleted. The row o3 shares UID 3 but sits in another folder.
    const std::vector<std::uint32_t> on_server{2, 3, 4, 7, 9};
    auto split = split_folder_uids(*store, "a:Sent", on_server);
    ASSERT_TRUE(split) << split.error();
    EXPECT_EQ(split->present, (std::vector<std::uint32_t>{3, 7}));
    EXPECT_EQ(split->vanished, (std::vector<std::string>{"m1", "m5", "m8"}));
    // A server listing nothing leaves every stored row vanished, placeholders aside.
    split = split_folder_uids(*store, "a:Sent", {});
    ASSERT_TRUE(split) << split.error();
    EXPECT_TRUE(split->present.empty());
    // The five are m1, m3, m5, m7 and m8. The row already marked deleted is not counted as
    // vanished.
    EXPECT_EQ(split->vanished.size(), 5u);
}

TEST(FolderStoreTest, PruneFolders) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    // Each folder gets one message, one full-text row and one backfill key, so the counts below
    // show whether pruning a folder also removes what belongs to it.
    for (const char* path : {"INBOX", "Old", "Archive"}) {
        ASSERT_TRUE(upsert_folder(*store, make_folder("a", path)));
        add_message(*store, std::string("a:") + path, std::string("m-") + path, 1, false);
        testing::store_exec(*store, "INSERT INTO kv(key, value) VALUES('" +
                                        backfill_key(std::string("a:") + path) + "', '1')");
    }
    ASSERT_TRUE(upsert_folder(*store, make_folder("b", "Old")));

    // When the keep list names every stored folder, nothing is removed.
    ASSERT_TRUE(prune_folders(*store, "a", {"INBOX", "Old", "Archive"}));
    EXPECT_EQ(load_folders(*store, "a")->size(), 3u);

    // "archive" differs from "Archive" only in case and does not keep it.
    ASSERT_TRUE(prune_folders(*store, "a", {"INBOX", "archive"}));
    auto left = load_folders(*store, "a");
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].id, "a:INBOX");
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM messages"), 1);
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM fts"), 1);
    // The key is spelled out instead of being built with backfill_key, which pins its stored form:
    // a changed prefix would no longer match keys already in a database.
    EXPECT_EQ(
        testing::store_count(*store, "SELECT COUNT(*) FROM kv WHERE key = 'backfill_v1:a:INBOX'"),
        1);
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM kv"), 1);
    EXPECT_EQ(load_folders(*store, "b")->size(), 1u);  // other accounts untouched

    // A failure part-way removes nothing.
    testing::store_exec(*store,
                        "CREATE TEMP TRIGGER fail_kv BEFORE DELETE ON kv "
                        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    auto failed = prune_folders(*store, "a", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "本地数据库错误：injected failure");
    EXPECT_EQ(load_folders(*store, "a")->size(), 1u);
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM messages"), 1);
    testing::store_exec(*store, "DROP TRIGGER temp.fail_kv");

    // With the trigger gone, the same call succeeds. An empty keep list is not treated as "nothing
    // known": it removes all folders of the account.
    ASSERT_TRUE(prune_folders(*store, "a", {}));
    EXPECT_TRUE(load_folders(*store, "a")->empty());
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM messages"), 0);
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM kv"), 0);
}

}  // namespace
}  // namespace mail_core::store
