// Opening a data directory: new, old and damaged ones, the fresh-file marker,
// the one-time clean-up of local drafts, oauth.json and the account services.
#include <fstream>

#include "engine/drafts/local_drafts.h"
#include "engine/tests/engine_fixture.h"
#include "model/uuid.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/kv.h"

namespace mail_core::engine::testing {
namespace {

namespace fs = std::filesystem;

// Parent directories are made first, so a test can plant a file before the data directory exists.
// An existing file is overwritten, and binary mode keeps the bytes as given.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next open reads it.
    std::ofstream(p, std::ios::binary) << text;
}

class OpenTest : public EngineTest {
  protected:
    // Only names the path and creates nothing, so a test can choose what an open finds there.
    fs::path data() { return dir.path() / "data"; }

    // A mail.db written by an earlier version: the store's schema, no marker.
    std::unique_ptr<store::Store> legacy_store() { return store::testing::open_or_die(data()); }

    // The returned id is the draft's only link to a server copy: add_copy derives the Message-ID
    // from it. No account row is needed first; one test below stores a draft before any account.
    std::string add_draft(store::Store& db, const std::string& account_id) {
        std::string id = model::new_uuid();
        ok(store::upsert_draft(db, id, account_id, draft(account_id), std::nullopt, std::nullopt,
                               1));
        return id;
    }

    // A server copy of the draft in `folder_id`.
    void add_copy(store::Store& db, const std::string& draft_id, const std::string& folder_id,
                  const std::string& account_id, std::uint32_t uid) {
        auto m = message(folder_id, account_id, uid);
        // This header ties the message to the draft. Without it the clean-up would see an
        // unrelated message and treat the draft as having no copy.
        m.extra.message_id_header = model::local_draft_message_id_header(draft_id);
        ok(store::upsert_message(db, m));
    }

    // The outer level is the read's success, the inner one whether the key exists. A failed read
    // also returns nullopt, but has by then failed the test, so it cannot pass for a missing
    // marker.
    std::optional<std::string> marker(store::Store& db) {
        auto v = store::kv_get(db, kLocalDraftsMarker);
        EXPECT_TRUE(v.has_value());
        return v ? *v : std::nullopt;
    }
};

TEST_F(OpenTest, NewDirectoryIsCreatedWithParentsAndMarked) {
    auto engine = open_or_die();
    EXPECT_TRUE(fs::is_directory(data() / "attachments"));
    EXPECT_EQ(engine->attachments_dir, data() / "attachments");
    EXPECT_EQ(marker(*engine->store), "1");
    // Opening only prepares the state: no task runs until the engine is started separately.
    EXPECT_FALSE(engine->started);
    EXPECT_FALSE(engine->sign_in_running);
    EXPECT_EQ(engine->tasks.running(), 0u);
}

TEST_F(OpenTest, DamagedDirectoriesFailWithTheirTexts) {
    // The data directory is a file.
    write_file(data(), "not a directory");
    auto r = open();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("文件读写失败：")) << r.error();
    // The file has to go before the next step, which needs a directory at this same path to hold
    // mail.db.
    fs::remove(data());

    // mail.db is not a database.
    write_file(data() / "mail.db", std::string(4096, 'x'));
    r = open();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("本地数据库错误：")) << r.error();
    // Leaving the bad database would give the next open two faults, and its error could come from
    // either.
    fs::remove(data() / "mail.db");

    // "attachments" is a file.
    write_file(data() / "attachments", "x");
    r = open();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("文件读写失败：")) << r.error();
}

TEST_F(OpenTest, FreshDatabaseKeepsItsDraftsOnceAccountsHaveSynced) {
    auto engine = open_or_die();
    // The default account counts as synced, so the marker from the first open is all that protects
    // this draft, which has no server copy.
    ok(store::upsert_account(*engine->store, account("a")));
    auto id = add_draft(*engine->store, "a");
    close(engine);
    engine = open_or_die();
    auto kept = store::load_draft(*engine->store, id);
    ok(kept);
    EXPECT_TRUE(kept->has_value());
}

TEST_F(OpenTest, LegacyDatabaseIsCleanedOnce) {
    std::string in_drafts, in_sent, nowhere, other_account;
    {
        // The store lives only in this block, so it is closed before the engine opens the same
        // mail.db.
        auto db = legacy_store();
        ok(store::upsert_account(*db, account("a")));
        ok(store::upsert_account(*db, account("b")));
        ok(store::upsert_folder(*db, folder("a", "Drafts", model::FolderRole::drafts)));
        ok(store::upsert_folder(*db, folder("a", "Sent", model::FolderRole::sent)));
        // The name differs from "Drafts" on purpose: the role decides what counts as a drafts
        // folder.
        ok(store::upsert_folder(*db, folder("b", "Entwürfe", model::FolderRole::drafts)));
        in_drafts = add_draft(*db, "a");
        add_copy(*db, in_drafts, "a:Drafts", "a", 1);
        in_sent = add_draft(*db, "a");
        // The Message-ID matches just as in the first case, but the folder has the sent role, so
        // this copy does not save the draft.
        add_copy(*db, in_sent, "a:Sent", "a", 2);
        nowhere = add_draft(*db, "a");
        // A copy in another account's drafts folder keeps the draft too.
        other_account = add_draft(*db, "a");
        add_copy(*db, other_account, "b:Entwürfe", "b", 3);
    }
    auto engine = open_or_die();
    // This reference and the lambda below belong to the first engine's store. After the close
    // further down, checks must go through engine->store again.
    auto& db = *engine->store;
    auto exists = [&](const std::string& id) {
        auto d = store::load_draft(db, id);
        EXPECT_TRUE(d.has_value());
        return d && d->has_value();
    };
    EXPECT_TRUE(exists(in_drafts));
    EXPECT_FALSE(exists(in_sent));
    EXPECT_FALSE(exists(nowhere));
    EXPECT_TRUE(exists(other_account));
    EXPECT_EQ(marker(db), "1");

    // Runs once: a draft without a server copy saved afterwards survives a reopen.
    auto later = add_draft(db, "a");
    close(engine);
    engine = open_or_die();
    auto d = store::load_draft(*engine->store, later);
    ok(d);
    EXPECT_TRUE(d->has_value());
}

TEST_F(OpenTest, LegacyCleanUpWaitsForAccountsAndTheirFirstSync) {
    std::string kept;
    {
        auto db = legacy_store();
        kept = add_draft(*db, "a");
    }
    // No accounts: nothing runs and no marker is written.
    auto engine = open_or_die();
    EXPECT_EQ(marker(*engine->store), std::nullopt);
    // One account that never synced beside one that did: still nothing.
    ok(store::upsert_account(*engine->store, account("a")));
    ok(store::upsert_account(*engine->store, account("b", std::nullopt)));
    close(engine);
    engine = open_or_die();
    EXPECT_EQ(marker(*engine->store), std::nullopt);
    auto d = store::load_draft(*engine->store, kept);
    ok(d);
    EXPECT_TRUE(d->has_value());
    // Once every account has synced, the clean-up runs (no drafts folder: the
    // draft goes) and marks the file.
    ok(store::upsert_account(*engine->store, account("b")));
    // The clean-up is decided while opening, so the changed account has no effect until the
    // directory is opened again.
    close(engine);
    engine = open_or_die();
    EXPECT_EQ(marker(*engine->store), "1");
    d = store::load_draft(*engine->store, kept);
    ok(d);
    EXPECT_FALSE(d->has_value());
}

TEST_F(OpenTest, OAuthJsonNamesTheGoogleClient) {
    struct Case {
        std::string name;
        // None means that no oauth.json is written for the case.
        std::optional<std::string> file;
        std::optional<std::string> id;  // none: the build's default client
        // Compared only when id is set; the fallback cases check the client id alone.
        std::optional<std::string> secret;
    };
    const std::vector<Case> cases = {
        {"trimmed id, no secret", R"({"google":{"clientId":"  abc.apps  "}})", "abc.apps",
         std::nullopt},
        {"id and trimmed secret", R"({"google":{"clientId":"id","clientSecret":" s "}})", "id",
         "s"},
        {"blank secret", R"({"google":{"clientId":"id","clientSecret":"  "}})", "id", std::nullopt},
        {"secret not a text", R"({"google":{"clientId":"id","clientSecret":5}})", "id",
         std::nullopt},
        {"blank id", R"({"google":{"clientId":"   "}})", std::nullopt, std::nullopt},
        {"unparsable", "{", std::nullopt, std::nullopt},
        {"wrong shape", R"({"google":"id"})", std::nullopt, std::nullopt},
        {"no file", std::nullopt, std::nullopt, std::nullopt},
    };
    // The expected fallback depends on the build: its default client if that has a non-empty id,
    // otherwise no client at all.
    auto fallback = credentials::default_google_client_config();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file, or "no file" would read the one left by "wrong shape".
        // Removing a missing file is not an error.
        fs::remove(data() / "oauth.json");
        if (c.file) write_file(data() / "oauth.json", *c.file);
        auto got = read_oauth_client(data());
        if (c.id) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->client_id, *c.id);
            // A blank or non-text secret must come back as nullopt, not as an empty string, while
            // the id is still used; " s " comes back as "s".
            EXPECT_EQ(got->client_secret, c.secret);
        } else if (fallback && !fallback->client_id.empty()) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->client_id, fallback->client_id);
        } else {
            EXPECT_EQ(got, std::nullopt);
        }
    }
    write_file(data() / "oauth.json", R"({"google":{"clientId":"from-file"}})");
    auto engine = open_or_die();
    auto config = oauth_client_config(*engine);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->client_id, "from-file");
}

TEST_F(OpenTest, AccountStatusIsStoredAndAnnounced) {
    auto engine = open_or_die();
    auto a = account("a", std::nullopt);
    a.last_error = "old";
    ok(store::upsert_account(*engine->store, a));

    set_account_status(*engine, "nobody", model::AccountStatus::error, "x");
    // Exactly one event: an unknown id still announces the list, while the open and the direct
    // upsert above announced nothing.
    ASSERT_EQ(sink->of<EngineEvent::Accounts>().size(), 1u);
    // Equality with the original account, "old" error included, shows that the call for "nobody"
    // changed no row and added none.
    EXPECT_EQ(sink->of<EngineEvent::Accounts>()[0].accounts, std::vector{a});

    set_account_status(*engine, "a", model::AccountStatus::error, "boom");
    auto stored = store::load_account(*engine->store, "a");
    ok(stored);
    EXPECT_EQ((*stored)->last_error, "boom");
    // An error replaces the text but is not counted as a sync, so the time stays unset.
    EXPECT_EQ((*stored)->last_sync_at, std::nullopt);

    set_account_status(*engine, "a", model::AccountStatus::ok, std::nullopt);
    stored = store::load_account(*engine->store, "a");
    ok(stored);
    EXPECT_EQ((*stored)->status, model::AccountStatus::ok);
    EXPECT_EQ((*stored)->last_error, std::nullopt);
    // Success clears the error and stamps the sync time from the engine's clock. Exact equality
    // needs that clock to stand still between the call and this check.
    EXPECT_EQ((*stored)->last_sync_at, clock->now_millis());
    // Three calls, three events, the one for the unknown account included.
    EXPECT_EQ(sink->of<EngineEvent::Accounts>().size(), 3u);
}

}  // namespace
}  // namespace mail_core::engine::testing
