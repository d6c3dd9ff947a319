/*
 * Checks how mail accounts are turned into JSON, stored in SQLite, read back and removed with the
 * rows that belong to them. The JSON tests call the model's encoder and decoder, and one also
 * confirms that a failed encode leaves the store empty. The store tests open a store in a
 * temporary directory, change it through the account functions or raw SQL, then check loaded
 * values or row counts. For deletion and purging, seed_account_rows plants one row per table for
 * an account and rows_of counts them again, so the two helpers must cover the same tables.
 */
#include "store/accounts.h"

#include <gtest/gtest.h>

#include "store/folders.h"
#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using testing::TempDir;

// Leaves auth_type, status, enabled and the optional error and sync fields at the model's
// defaults, so a test that needs other values sets them on the returned copy. kAccountJson shows
// what those defaults encode to: password, ok and true, with no lastError or lastSyncAt key.
model::Account sample_account(std::string id = "a1") {
    model::Account a;
    a.id = std::move(id);
    a.email = "ann@example.com";
    a.display_name = "Ann";
    a.color = "#1a2b3c";
    a.imap = {"imap.example.com", 993, model::Security::tls};
    a.smtp = {"smtp.example.com", 587, model::Security::starttls};
    a.username = "ann";
    a.signature = "";
    return a;
}

// Compared as text, so key order and the absence of whitespace are part of the expectation. The
// adjacent raw literals join into one string with nothing between them.
constexpr std::string_view kAccountJson =
    R"({"id":"a1","email":"ann@example.com","displayName":"Ann","color":"#1a2b3c",)"
    R"("imap":{"host":"imap.example.com","port":993,"security":"tls"},)"
    R"("smtp":{"host":"smtp.example.com","port":587,"security":"starttls"},)"
    R"("username":"ann","signature":"","authType":"password","status":"ok","enabled":true})";

// The default account pins the complete text. The second half fills the optional fields and checks
// where they land: after status and before enabled.
TEST(AccountJsonTest, ExactOutput) {
    EXPECT_EQ(*model::encode_account(sample_account()), kAccountJson);
    auto a = sample_account();
    a.auth_type = model::AuthType::oauth2;
    a.status = model::AccountStatus::error;
    a.last_error = "超时";
    a.last_sync_at = 42;
    a.enabled = false;
    auto text = *model::encode_account(a);
    EXPECT_NE(
        text.find(R"("authType":"oauth2","status":"error","lastError":"超时","lastSyncAt":42,)"
                  R"("enabled":false})"),
        std::string::npos)
        << text;
    // Decoding the same text must give back an equal account, so the optional fields and non-ASCII
    // error text survive the round trip.
    EXPECT_EQ(*model::decode_account(text), a);
}

TEST(AccountJsonTest, UnlistedEnumValueFailsToEncodeAndWritesNothing) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    auto a = sample_account();
    // The cast makes a status that matches no enumerator, which the encoder has no name for. It
    // must report an error instead of writing a number or a default.
    a.status = static_cast<model::AccountStatus>(7);
    auto text = model::encode_account(a);
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().text.starts_with("序列化失败：")) << text.error();
    // The store hands on the encoder's own error unchanged, and the empty list below shows that no
    // row was written before the failure.
    EXPECT_EQ(upsert_account(*store, a).error(), text.error());
    EXPECT_TRUE(load_accounts(*store)->empty());
}

TEST(AccountJsonTest, Reading) {
    // Departs from the encoder's output on purpose: keys are in another order, authType and
    // enabled are absent, and lastError is an explicit null. Absent keys take their defaults, and
    // the null reads as an unset optional.
    const std::string minimal =
        R"({"status":"syncing","id":"a1","email":"e","displayName":"d","color":"c",)"
        R"("imap":{"security":"none","host":"h","port":143},"smtp":{"host":"h","port":25,)"
        R"("security":"tls"},"username":"u","signature":"s","lastError":null})";
    auto a = model::decode_account(minimal);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->auth_type, model::AuthType::password);
    EXPECT_TRUE(a->enabled);
    EXPECT_EQ(a->last_error, std::nullopt);
    EXPECT_EQ(a->imap.security, model::Security::none);

    struct Case {
        std::string text;
        std::string error_part;
    };
    // Changes the first match only, in a fresh copy of minimal. The searched text must occur
    // there: otherwise find returns npos and std::string::replace throws std::out_of_range.
    auto replace = [&](std::string_view from, std::string_view to) {
        std::string t = minimal;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Each case breaks one thing in an otherwise valid document. 65536 is one above the largest
    // 16-bit value, and 143.0 is refused although its value is whole. Enum names are
    // case-sensitive, so "OK" does not match "ok". Null suits lastError but not authType or
    // enabled, whose keys may be left out but not nulled. Putting those keys in place of lastError
    // creates no duplicate, because minimal lacks them.
    const Case cases[] = {
        {replace("\"port\":143", "\"port\":65536"), "$.imap.port: 65536 is out of range"},
        {replace("\"port\":143", "\"port\":143.0"), "$.imap.port"},
        {replace("\"syncing\"", "\"OK\""), "unknown variant \"OK\" at $.status"},
        {replace("\"none\"", "\"ssl\""), "unknown variant \"ssl\" at $.imap.security"},
        {replace("\"lastError\":null", "\"authType\":null"), "$.authType"},
        {replace("\"lastError\":null", "\"enabled\":null"), "$.enabled"},
        {replace("\"lastError\":null", "\"enabled\":1"), "$.enabled"},
        {replace("\"lastError\":null", "\"authType\":\"OAuth2\""), "$.authType"},
        {replace("\"username\":\"u\",", ""), "missing field `username`"},
        {replace("\"host\":\"h\",\"port\":143", "\"host\":\"h\",\"port\":143,\"host\":\"x\""),
         "duplicate field `host` at $.imap"},
    };
    for (const auto& c : cases) {
        auto r = model::decode_account(c.text);
        ASSERT_FALSE(r) << c.text;
        // Matches a fragment, so a case pins the JSON path or the reason without fixing the whole
        // message.
        EXPECT_NE(r.error().text.find(c.error_part), std::string::npos) << r.error();
    }
}

TEST(AccountStoreTest, UpsertLoadAndOrder) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    // A missing account is a success holding an empty optional, not an error. The outer
    // dereference unwraps the result, which is why reading an existing account below takes two.
    EXPECT_EQ(*load_account(*store, "a1"), std::nullopt);
    EXPECT_TRUE(load_accounts(*store)->empty());

    ASSERT_TRUE(upsert_account(*store, sample_account("a1")));
    ASSERT_TRUE(upsert_account(*store, sample_account("a2")));
    // Has the id of the first row but different contents, so the upsert must replace that row and
    // not add a third.
    auto changed = sample_account("a1");
    changed.auth_type = model::AuthType::oauth2;
    changed.display_name = "Changed";
    ASSERT_TRUE(upsert_account(*store, changed));

    auto all = load_accounts(*store);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0], changed);  // keeps its first position
    EXPECT_EQ((*all)[1].id, "a2");
    EXPECT_EQ(**load_account(*store, "a1"), changed);
    // Reads auth_type through SQL, not through the decoded JSON, so the column must show the new
    // value after an update as well.
    EXPECT_EQ(testing::store_count(
                  *store, "SELECT COUNT(*) FROM accounts WHERE id = 'a1' AND auth_type = 'oauth2'"),
              1);
}

// Strict here means that unknown keys and absent optional keys are accepted, while a bad value in
// a known key is an error and is not replaced by a default.
TEST(AccountStoreTest, StoredRowsDecodeStrictly) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    ASSERT_TRUE(upsert_account(*store, sample_account("a1")));
    // A row written by a later version with an extra key and without the optional keys.
    testing::store_exec(
        *store, R"(INSERT INTO accounts(id, data) VALUES('a2', '{"id":"a2","email":"e",)"
                R"("displayName":"d","color":"c","imap":{"host":"h","port":1,"security":"tls"},)"
                R"("smtp":{"host":"h","port":1,"security":"tls"},"username":"u",)"
                R"("signature":"","status":"ok","newKey":[1]}'))");
    auto a2 = load_account(*store, "a2");
    ASSERT_TRUE(a2) << a2.error();
    EXPECT_TRUE((*a2)->enabled);
    EXPECT_EQ((*a2)->auth_type, model::AuthType::password);
    // Saving writes the JSON anew from the decoded struct. The struct has no place for newKey, so
    // a load followed by a save drops it from the row.
    ASSERT_TRUE(upsert_account(*store, **a2));
    EXPECT_EQ(
        testing::store_count(*store, "SELECT COUNT(*) FROM accounts WHERE data LIKE '%newKey%'"),
        0);

    // Spoils a single value inside otherwise valid JSON, so the failure can come from nothing but
    // the status.
    testing::store_exec(
        *store, R"(UPDATE accounts SET data = json_set(data, '$.status', 'OK') WHERE id = 'a2')");
    auto bad = load_account(*store, "a2");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(
        bad.error().text.starts_with("本地数据库错误：column 0 (data): unknown variant \"OK\""))
        << bad.error();
    auto list = load_accounts(*store);
    ASSERT_FALSE(list);  // one bad row fails the whole list
    // The list reports the same text as the single load, although the a1 row before the bad one is
    // fine.
    EXPECT_EQ(list.error(), bad.error());
}

// Adds 11 rows, one in each of 11 tables. The '{}' bodies lack required fields such as username,
// so these rows are for counting and deleting and cannot be decoded as accounts. The helper takes
// any account id, which lets a test seed several accounts side by side.
void seed_account_rows(Store& store, const std::string& account) {
    // The id becomes a quoted SQL literal, so it must not contain a single quote. Row ids are
    // built from it in SQL: for a1, a || ':m' gives 'a1:m', which keeps the rows of different
    // accounts apart.
    const std::string a = "'" + account + "'";
    testing::store_exec(store, "INSERT INTO accounts(id, data) VALUES(" + a + ", '{}')");
    testing::store_exec(
        store,
        "INSERT INTO messages(id, account_id, folder_id, uid, thread_id, date, subject, seen, "
        "flagged, answered, pinned, has_attachments, sum_json, extra_json) VALUES(" +
            a + " || ':m', " + a + ", " + a +
            " || ':INBOX', 1, 't', 0, 's', 0, 0, 0, 0, 0, '{}', '{}')");
    // This row names no account. It is tied to one through the message id alone, so it must match
    // the id given to the message above.
    testing::store_exec(
        store, "INSERT INTO fts(message_id, subject, body) VALUES(" + a + " || ':m', 's', 'b')");
    testing::store_exec(store, "INSERT INTO folders(id, account_id, path, data) VALUES(" + a +
                                   " || ':INBOX', " + a + ", 'INBOX', '{}')");
    testing::store_exec(store, "INSERT INTO drafts(id, account_id, data, updated_at) VALUES(" + a +
                                   " || ':d', " + a + ", '{}', 0)");
    testing::store_exec(store, "INSERT INTO outbox(id, account_id, send_at, status, data) VALUES(" +
                                   a + " || ':o', " + a + ", 0, 'pending', '{}')");
    // Without a column list, the values depend on the table's column order, here and in the
    // pending_remote insert below. A changed column breaks these statements first.
    testing::store_exec(store,
                        "INSERT INTO undo_moves VALUES('tok', 'm', " + a + ", 'f', 'g', NULL, 0)");
    testing::store_exec(store, "INSERT INTO pending_remote VALUES(" + a + ", 0, " + a +
                                   ", 'op', 1, '{}', '{}', 0)");
    testing::store_exec(store,
                        "INSERT INTO block_log(id, rule_id, account_id, from_addr, subject, date, "
                        "action, created_at) VALUES(" +
                            a + " || ':l', 'r', " + a + ", 'x', 's', 0, 'trash', 0)");
    testing::store_exec(store,
                        "INSERT INTO blocklist(id, pattern, account_id, created_at) VALUES(" + a +
                            " || ':b', 'p', " + a + ", 0)");
    testing::store_exec(
        store, "INSERT INTO rules(id, account_id, created_at, conditions, action) VALUES(" + a +
                   " || ':r', " + a + ", 0, '{}', '{}')");
}

// Nine tables are counted by account_id, accounts by its own id and fts by the derived message id,
// which gives 11 for a freshly seeded account. A table added to seed_account_rows must be added
// here too, or rows left in it go unnoticed.
std::int64_t rows_of(Store& store, const std::string& account) {
    std::int64_t n = 0;
    for (const char* t : {"messages", "folders", "drafts", "outbox", "undo_moves", "pending_remote",
                          "block_log", "blocklist", "rules"}) {
        n += testing::store_count(store, std::string("SELECT COUNT(*) FROM ") + t +
                                             " WHERE account_id = '" + account + "'");
    }
    n += testing::store_count(store, "SELECT COUNT(*) FROM accounts WHERE id = '" + account + "'");
    n += testing::store_count(store,
                              "SELECT COUNT(*) FROM fts WHERE message_id = '" + account + ":m'");
    return n;
}

// Covers three outcomes: a failure midway that must undo the deletes before it, a complete delete
// that spares other owners, and an unknown account.
TEST(AccountStoreTest, DeleteAccountRowsIsAllOrNothing) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    seed_account_rows(*store, "a1");
    seed_account_rows(*store, "a2");
    // A NULL account_id marks a row that belongs to no single account. This one, the rule and the
    // contact below must outlive the deletion of a1.
    testing::store_exec(
        *store,
        "INSERT INTO blocklist(id, pattern, account_id, created_at) VALUES('g', 'p', NULL, 0)");
    testing::store_exec(*store,
                        "INSERT INTO rules(id, account_id, created_at, conditions, action) "
                        "VALUES('g', NULL, 0, '{}', '{}')");
    testing::store_exec(*store, "INSERT INTO contacts(email, name, count) VALUES('c@x', NULL, 1)");
    // Confirms the seeding itself, so that the same count after the failed delete means that
    // nothing was lost.
    ASSERT_EQ(rows_of(*store, "a1"), 11);

    auto ids = list_account_message_ids(*store, "a1");
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, std::vector<std::string>{"a1:m"});

    // The eighth statement fails: nothing of the account may be gone.
    testing::store_exec(*store,
                        "CREATE TEMP TRIGGER fail_block_log BEFORE DELETE ON block_log "
                        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    // The trigger aborts when a block_log row is about to go. By then earlier statements have
    // already deleted rows, so the unchanged count of 11 shows a rollback.
    auto failed = delete_account_rows(*store, "a1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "本地数据库错误：injected failure");
    EXPECT_EQ(rows_of(*store, "a1"), 11);

    // With the trigger gone the same call succeeds on the same connection, so the failed attempt
    // did not leave the store stuck in a transaction.
    testing::store_exec(*store, "DROP TRIGGER temp.fail_block_log");
    ASSERT_TRUE(delete_account_rows(*store, "a1"));
    EXPECT_EQ(rows_of(*store, "a1"), 0);
    EXPECT_EQ(rows_of(*store, "a2"), 11);
    EXPECT_EQ(
        testing::store_count(*store, "SELECT COUNT(*) FROM blocklist WHERE account_id IS NULL"), 1);
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM rules WHERE account_id IS NULL"),
              1);
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM contacts"), 1);
    // Having nothing to delete counts as success.
    EXPECT_TRUE(delete_account_rows(*store, "nobody"));
}

TEST(AccountStoreTest, PurgeOrphanRows) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    // Orphans before, between and after the accounts that remain, in id order.
    for (const char* id : {"0early", "a1", "gone", "m2", "zlate"}) seed_account_rows(*store, id);
    // Removing just the accounts row leaves ten rows behind for each of these ids, which is what
    // makes them orphans. Of those ten, the purge takes five, hence the 5 expected below.
    testing::store_exec(*store, "DELETE FROM accounts WHERE id IN ('0early', 'gone', 'zlate')");
    // An account id stored as a number, as another program may write it.
    testing::store_exec(*store,
                        "INSERT INTO messages(id, account_id, folder_id, uid, thread_id, date, "
                        "subject, seen, flagged, answered, pinned, has_attachments, sum_json, "
                        "extra_json) SELECT 'n:m', 7, folder_id, uid + 1000, thread_id, date, "
                        "subject, seen, flagged, answered, pinned, has_attachments, sum_json, "
                        "extra_json FROM messages WHERE account_id = 'a1' LIMIT 1");
    ASSERT_TRUE(purge_orphan_rows(*store));
    // Accounts that still exist keep everything, even with orphan ids sorted before, between and
    // after theirs. A purge that mishandled the gaps between ids would show up here or in the loop
    // below.
    EXPECT_EQ(rows_of(*store, "a1"), 11);
    EXPECT_EQ(rows_of(*store, "m2"), 11);
    // Messages, full-text rows, folders, drafts and outbox go; the other tables stay.
    for (const char* id : {"0early", "gone", "zlate"}) EXPECT_EQ(rows_of(*store, id), 5) << id;
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM messages WHERE account_id = 7"),
              0);
    // Full-text rows carry no account, so the purge has to reach them through the ids of the
    // orphaned messages.
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM fts WHERE message_id = 'gone:m'"),
              0);
}

}  // namespace
}  // namespace mail_core::store
