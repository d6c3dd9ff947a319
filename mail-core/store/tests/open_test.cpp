#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "runtime/log.h"
#include "store/accounts.h"
#include "store/kv.h"
#include "store/schema.h"
#include "store/store.h"
#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using testing::TempDir;

std::set<std::string> schema_objects(sql::Connection& conn) {
    auto stmt = sql::prepare(conn,
                             "SELECT type || ' ' || name FROM sqlite_schema WHERE name NOT LIKE "
                             "'sqlite_%' AND name NOT LIKE 'fts_%' ORDER BY name");
    auto names = sql::collect_text_column(*stmt);
    if (!names) throw std::runtime_error(names.error().text);
    return {names->begin(), names->end()};
}

std::int64_t user_version(sql::Connection& conn) {
    auto stmt = sql::prepare(conn, "PRAGMA user_version");
    return **sql::first_row(*stmt, [](sql::Statement& s) { return s.column_int64(0); });
}

// Brings a raw file to `version` by running the first steps by hand.
void make_version(const std::filesystem::path& dir, int version) {
    auto conn = testing::raw_connection(dir);
    for (int n = 1; n <= version; ++n)
        testing::exec_or_throw(conn, std::string(kMigrations[n - 1]));
    testing::exec_or_throw(conn, "PRAGMA user_version = " + std::to_string(version));
}

const std::set<std::string> kCurrentSchema = {
    "index messages_account_folder",
    "index messages_flagged",
    "index messages_folder",
    "index messages_list",
    "index messages_missing_body",
    "index messages_thread_list",
    "index messages_thread",
    "index messages_unread",
    "index search_message_address_message",
    "index undo_moves_token",
    "table accounts",
    "table block_allow",
    "table block_log",
    "table blocklist",
    "table contacts",
    "table drafts",
    "table folders",
    "table fts",
    "table kv",
    "table messages",
    "table outbox",
    "table pending_remote",
    "table rules",
    "table search_address",
    "table search_message_address",
    "table search_odd_summary",
    "table search_stale",
    "table search_words",
    "table search_words_config",
    "table search_words_data",
    "table search_words_docsize",
    "table search_words_idx",
    "table search_word_terms",
    "table search_words_partial",
    "table undo_moves",
    "trigger search_people_delete",
    "trigger search_stale_delete",
    "trigger search_stale_insert",
    "trigger search_stale_update",
};

TEST(OpenStoreTest, FreshDirectoryGetsTheCurrentSchema) {
    TempDir tmp;
    auto dir = tmp.path() / "nested" / "data";
    auto store = testing::open_or_die(dir);
    store->with_connection([](sql::Connection& conn) {
        EXPECT_EQ(schema_objects(conn), kCurrentSchema);
        EXPECT_EQ(user_version(conn), kSchemaVersion);
        auto stmt = sql::prepare(conn, "PRAGMA journal_mode");
        EXPECT_EQ(*(*sql::first_row(*stmt, [](sql::Statement& s) { return s.column_text(0); })),
                  "wal");
        stmt = sql::prepare(conn, "PRAGMA foreign_keys");
        EXPECT_EQ(*(*sql::first_row(*stmt, [](sql::Statement& s) { return s.column_int64(0); })),
                  1);
    });
}

// Whatever the file-creation mask lets through, a new database and the log and
// index files SQLite makes beside it are the user's alone; a file that exists
// keeps its mode.
TEST(OpenStoreTest, NewDatabaseFilesAreOwnerOnly) {
    TempDir tmp;
    const ::mode_t mask = ::umask(0);
    auto store = open_store(tmp.path() / "new");
    auto mode = [](const std::filesystem::path& p) {
        struct ::stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    std::filesystem::create_directories(tmp.path() / "old");
    std::ofstream(tmp.path() / "old" / kDatabaseFile).close();
    ::chmod((tmp.path() / "old" / kDatabaseFile).c_str(), 0640);
    auto old = open_store(tmp.path() / "old");
    ::umask(mask);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(old) << old.error();
    const std::string db(kDatabaseFile);
    for (const auto& name : {db, db + "-wal", db + "-shm"}) {
        EXPECT_EQ(mode(tmp.path() / "new" / name), 0600u) << name;
        EXPECT_EQ(mode(tmp.path() / "old" / name), 0640u) << name;
    }
}

TEST(OpenStoreTest, UpgradesEveryOlderVersionKeepingRows) {
    for (int version = 0; version < kSchemaVersion; ++version) {
        SCOPED_TRACE(version);
        TempDir tmp;
        make_version(tmp.path(), version);
        if (version >= 1) {
            auto conn = testing::raw_connection(tmp.path());
            testing::exec_or_throw(conn, "INSERT INTO accounts(id, data) VALUES('a1', '{}')");
            testing::exec_or_throw(conn, "INSERT INTO kv(key, value) VALUES('k', 'v')");
        }
        if (version >= 2) {
            auto conn = testing::raw_connection(tmp.path());
            testing::exec_or_throw(
                conn, "INSERT INTO blocklist(id, pattern, created_at) VALUES('b1', 'x@y', 1)");
        }
        auto store = testing::open_or_die(tmp.path());
        store->with_connection([&](sql::Connection& conn) {
            EXPECT_EQ(schema_objects(conn), kCurrentSchema);
            EXPECT_EQ(user_version(conn), kSchemaVersion);
        });
        if (version >= 1) {
            EXPECT_EQ(testing::store_count(*store,
                                           "SELECT COUNT(*) FROM accounts WHERE id = 'a1' AND "
                                           "auth_type = 'password'"),
                      1);
            EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM kv"), 1);
        }
        if (version >= 2) {
            EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM blocklist"), 1);
        }
    }
}

// An upgrade reports its start (done 0) and its end (done == total), never going
// back; a new file and a current one report nothing.
TEST(OpenStoreTest, UpgradeReportsItsProgressFromStartToEnd) {
    for (int version = 0; version <= kSchemaVersion; ++version) {
        SCOPED_TRACE(version);
        TempDir tmp;
        if (version > 0) make_version(tmp.path(), version);
        std::vector<UpgradeProgress> seen;
        auto store =
            open_store(tmp.path(), {}, [&](const UpgradeProgress& p) { seen.push_back(p); });
        ASSERT_TRUE(store) << store.error();
        if (version == 0 || version == kSchemaVersion) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front().done, 0u);
        EXPECT_GT(seen.back().total, 0u);
        EXPECT_EQ(seen.back().done, seen.back().total);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].from_version, static_cast<std::uint32_t>(version));
            EXPECT_EQ(seen[i].to_version, static_cast<std::uint32_t>(kSchemaVersion));
            EXPECT_LE(seen[i].done, seen[i].total);
            if (i > 0) {
                EXPECT_GE(seen[i].done * seen[i - 1].total, seen[i - 1].done * seen[i].total);
            }
        }
    }
}

TEST(OpenStoreTest, NewerVersionIsLeftAlone) {
    TempDir tmp;
    make_version(tmp.path(), kSchemaVersion);
    {
        auto conn = testing::raw_connection(tmp.path());
        testing::exec_or_throw(conn, "CREATE TABLE future(x); PRAGMA user_version = " +
                                         std::to_string(kSchemaVersion + 1));
    }
    auto store = testing::open_or_die(tmp.path());
    store->with_connection([](sql::Connection& conn) {
        EXPECT_EQ(user_version(conn), kSchemaVersion + 1);
        EXPECT_TRUE(schema_objects(conn).contains("table future"));
    });
}

TEST(OpenStoreTest, NegativeVersionFails) {
    TempDir tmp;
    {
        auto conn = testing::raw_connection(tmp.path());
        testing::exec_or_throw(conn, "PRAGMA user_version = -1");
    }
    auto store = open_store(tmp.path());
    ASSERT_FALSE(store);
    EXPECT_TRUE(store.error().text.starts_with("本地数据库错误：")) << store.error();
    EXPECT_NE(store.error().text.find("-1"), std::string::npos) << store.error();
}

TEST(OpenStoreTest, FailedStepKeepsPreviousVersionAndIsRetried) {
    TempDir tmp;
    make_version(tmp.path(), 1);
    {
        // Step 2 creates block_log; a table of that name already existing makes it fail
        // after it has already altered accounts.
        auto conn = testing::raw_connection(tmp.path());
        testing::exec_or_throw(conn, "CREATE TABLE block_log(x)");
    }
    auto failed = open_store(tmp.path());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text.starts_with("本地数据库错误：")) << failed.error();
    EXPECT_NE(failed.error().text.find("block_log"), std::string::npos) << failed.error();
    {
        auto conn = testing::raw_connection(tmp.path());
        EXPECT_EQ(user_version(conn), 1);
        // The step's first statement was rolled back with it.
        EXPECT_FALSE(conn.exec("SELECT auth_type FROM accounts"));
        testing::exec_or_throw(conn, "DROP TABLE block_log");
    }
    auto store = testing::open_or_die(tmp.path());
    store->with_connection([](sql::Connection& conn) {
        EXPECT_EQ(user_version(conn), kSchemaVersion);
        EXPECT_EQ(schema_objects(conn), kCurrentSchema);
    });
}

// The log lines of the store while it lives.
class StoreLog {
  public:
    StoreLog() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        sink_->set_pattern("%l %v");
        log::set_sink(sink_);
    }
    ~StoreLog() { log::set_sink(nullptr); }
    std::string text() const { return out_.str(); }

  private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

void insert_raw_messages(sql::Connection& conn, int count) {
    for (int i = 0; i < count; ++i) {
        testing::exec_or_throw(
            conn, fmt::format("INSERT INTO messages(id, account_id, folder_id, uid, thread_id, "
                              "date, subject, seen, flagged, answered, pinned, has_attachments, "
                              "sum_json, extra_json) VALUES('m{0}', 'a1', 'a1:INBOX', {0}, 't{1}', "
                              "{0}, 's', {2}, 0, 0, 0, 0, '{{}}', '{{}}')",
                              i + 1, i / 3, i % 2));
    }
}

// The version before the list indexes and the search's tables.
constexpr int kBeforeListIndexes = 4;

// A file an earlier build wrote (its schema built from the steps before the list
// indexes, with mail in it) gets the indexes on its first open, each step logged
// with the time it took; a file already at the current version opens without
// migrating.
TEST(OpenStoreTest, OlderFileWithMailGetsTheIndexesOnce) {
    TempDir tmp;
    make_version(tmp.path(), kBeforeListIndexes);
    {
        auto conn = testing::raw_connection(tmp.path());
        insert_raw_messages(conn, 30);
    }
    {
        StoreLog log;
        auto store = testing::open_or_die(tmp.path());
        store->with_connection([](sql::Connection& conn) {
            EXPECT_EQ(user_version(conn), kSchemaVersion);
            EXPECT_EQ(schema_objects(conn), kCurrentSchema);
        });
        EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM messages"), 30);
        // The folder counts read the new index, not the rows.
        EXPECT_EQ(testing::store_count(
                      *store,
                      "SELECT COUNT(*) FROM messages INDEXED BY messages_list WHERE folder_id = "
                      "'a1:INBOX' AND deleted = 0 AND seen = 0"),
                  15);
        const auto text = log.text();
        EXPECT_NE(text.find(fmt::format("版本 {} → {}", kSchemaVersion - 1, kSchemaVersion)),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(fmt::format("已升级到版本 {}，用时", kSchemaVersion)),
                  std::string::npos)
            << text;
    }
    StoreLog again;
    auto store = testing::open_or_die(tmp.path());
    EXPECT_EQ(again.text(), "");
}

// The step that goes through every message reports as it goes, not only at its
// end: a file of the version before the word index, with mail.
TEST(OpenStoreTest, UpgradeProgressMovesDuringTheLongStep) {
    TempDir tmp;
    make_version(tmp.path(), kSearchWordsVersion - 1);
    {
        auto conn = testing::raw_connection(tmp.path());
        testing::exec_or_throw(conn, "BEGIN");
        insert_raw_messages(conn, 3000);
        testing::exec_or_throw(conn,
                               "INSERT INTO fts(rowid, message_id, subject, body) SELECT rowid, "
                               "id, 'subject ' || id, 'some words of the body' FROM messages; "
                               "COMMIT");
    }
    std::vector<UpgradeProgress> seen;
    auto store = open_store(tmp.path(), {}, [&](const UpgradeProgress& p) { seen.push_back(p); });
    ASSERT_TRUE(store) << store.error();
    std::set<std::uint64_t> inside;
    for (const auto& p : seen) {
        EXPECT_LE(p.done, p.total);
        if (p.done > 0 && p.done < p.total) inside.insert(p.done * 100 / p.total);
    }
    EXPECT_GE(inside.size(), 20u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().done, seen.back().total);
    EXPECT_EQ(testing::store_count(**store, "SELECT COUNT(*) FROM search_words"), 3000);
}

// While another program holds the write lock past the busy timeout (building
// the same indexes, say), a file that has every table opens as it is and
// answers; the next open adds the indexes.
TEST(OpenStoreTest, FileLockedByAnotherMigrationOpensWithoutTheNewIndexes) {
    TempDir tmp;
    make_version(tmp.path(), kBeforeListIndexes);
    auto other = testing::raw_connection(tmp.path());
    // The previous build left the file in WAL mode, as every build does.
    testing::exec_or_throw(other, "PRAGMA journal_mode = WAL");
    insert_raw_messages(other, 6);
    testing::exec_or_throw(other, "BEGIN IMMEDIATE; INSERT INTO kv(key, value) VALUES('x', 'y')");
    {
        StoreLog log;
        auto store = testing::open_or_die(tmp.path());  // 200 ms busy timeout
        store->with_connection(
            [](sql::Connection& conn) { EXPECT_EQ(user_version(conn), kBeforeListIndexes); });
        EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM messages WHERE seen = 0"), 3);
        EXPECT_NE(log.text().find("warning"), std::string::npos) << log.text();
    }
    testing::exec_or_throw(other, "COMMIT");
    auto store = testing::open_or_die(tmp.path());
    store->with_connection([](sql::Connection& conn) {
        EXPECT_EQ(user_version(conn), kSchemaVersion);
        EXPECT_EQ(schema_objects(conn), kCurrentSchema);
    });
}

// A file older than the last step that creates tables is not used while its
// migration cannot take the lock.
TEST(OpenStoreTest, FileMissingTablesFailsWhileLocked) {
    TempDir tmp;
    make_version(tmp.path(), 3);
    auto other = testing::raw_connection(tmp.path());
    testing::exec_or_throw(other, "BEGIN IMMEDIATE; INSERT INTO kv(key, value) VALUES('x', 'y')");
    auto store = open_store(tmp.path(), StoreTimings{std::chrono::milliseconds(50)});
    EXPECT_FALSE(store);
    testing::exec_or_throw(other, "COMMIT");
}

TEST(OpenStoreTest, OpensWhileAnotherConnectionKeepsTheFileOpen) {
    TempDir tmp;
    auto first = testing::open_or_die(tmp.path());
    auto reader = testing::raw_connection(tmp.path());
    testing::exec_or_throw(reader, "BEGIN; SELECT COUNT(*) FROM accounts;");
    auto second = testing::open_or_die(tmp.path());
    EXPECT_TRUE(load_accounts(*second));
    testing::exec_or_throw(reader, "COMMIT");
}

TEST(OpenStoreTest, TwoProgramsMigratingAtOnceBothSucceed) {
    for (int round = 0; round < 5; ++round) {
        TempDir tmp;
        Result<std::unique_ptr<Store>> a, b;
        std::thread ta([&] { a = open_store(tmp.path()); });
        std::thread tb([&] { b = open_store(tmp.path()); });
        ta.join();
        tb.join();
        ASSERT_TRUE(a) << a.error();
        ASSERT_TRUE(b) << b.error();
        (*a)->with_connection([](sql::Connection& conn) {
            EXPECT_EQ(schema_objects(conn), kCurrentSchema);
            EXPECT_EQ(user_version(conn), kSchemaVersion);
        });
    }
}

TEST(OpenStoreTest, WriteLockOfOtherConnectionFailsAfterBusyTimeout) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());  // 200 ms busy timeout
    auto other = testing::raw_connection(tmp.path());
    testing::exec_or_throw(other, "BEGIN IMMEDIATE; INSERT INTO kv(key, value) VALUES('x', 'y');");
    model::Account account;
    account.id = "a1";
    auto start = std::chrono::steady_clock::now();
    auto r = upsert_account(*store, account);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "本地数据库错误：database is locked");
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    testing::exec_or_throw(other, "ROLLBACK");
    EXPECT_TRUE(upsert_account(*store, account));
}

TEST(OpenStoreTest, DataDirectoryThatIsAFileFails) {
    TempDir tmp;
    auto file = tmp.path() / "plain";
    std::ofstream(file) << "x";
    auto r = open_store(file);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("文件读写失败：")) << r.error();
    auto below = open_store(file / "sub");
    ASSERT_FALSE(below);
    EXPECT_TRUE(below.error().text.starts_with("文件读写失败：")) << below.error();
}

TEST(TransactionTest, RollsBackUnlessCommitted) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    store->with_connection([](sql::Connection& conn) {
        {
            auto tx = sql::Transaction::begin(conn, sql::TxMode::immediate);
            ASSERT_TRUE(tx);
            ASSERT_TRUE(sql::execute(conn, "INSERT INTO kv(key, value) VALUES(?1, ?2)", "a", "1"));
        }
        auto failed = sql::in_transaction(conn, sql::TxMode::deferred, [](sql::Connection& c) {
            auto first = sql::execute(c, "INSERT INTO kv(key, value) VALUES(?1, ?2)", "b", "1");
            if (!first) return first;
            return sql::execute(c, "INSERT INTO kv(key, value) VALUES(?1, ?2)", "b", "2");
        });
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().text.starts_with("本地数据库错误：UNIQUE constraint failed"))
            << failed.error();
        EXPECT_FALSE(conn.in_transaction());
        auto kept = sql::in_transaction(conn, sql::TxMode::deferred, [](sql::Connection& c) {
            return sql::execute(c, "INSERT INTO kv(key, value) VALUES(?1, ?2)", "c", "1");
        });
        EXPECT_TRUE(kept);
    });
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM kv"), 1);
}

TEST(StatementTest, ColumnConversionsAreStrict) {
    TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    store->with_connection([](sql::Connection& conn) {
        auto stmt = sql::prepare(conn, "SELECT 'text', NULL, 2, ?1, ?2", std::optional<int>{},
                                 std::uint32_t{4000000000u});
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(*stmt->step());
        EXPECT_TRUE(stmt->column_int64(0).error().text.starts_with("本地数据库错误：column 0"));
        EXPECT_FALSE(stmt->column_text(1));
        EXPECT_EQ(*stmt->column_optional_text(1), std::nullopt);
        EXPECT_FALSE(stmt->column_bool(2));
        EXPECT_TRUE(stmt->column_is_null(3));
        EXPECT_EQ(*stmt->column_int64(4), 4000000000);
        EXPECT_FALSE(sql::prepare(conn, "SELECT 1; SELECT 2"));
    });
}

// Commits leave the log's checkpoints to the store's own thread: the rows of a log
// past its size reach the database file without a commit copying them there.
// A process about to exit without closing the file empties a log longer than the
// limit into the file; while another connection reads from the log it waits a
// little, copies what it may, leaves the log to be cut back to its size limit
// and says so.
TEST(StoreTest, SettlingTheLogEmptiesALongOneUnlessItIsInUse) {
    testing::TempDir dir;
    std::ostringstream lines;
    log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
    // A busy timeout that a wait for the reader would run into.
    StoreTimings timings{std::chrono::seconds(60)};
    timings.settle_wait = std::chrono::milliseconds(20);
    auto opened = open_store(dir.path(), timings);
    ASSERT_TRUE(opened) << opened.error();
    auto& store = *opened;
    const auto log = dir.path() / (std::string(kDatabaseFile) + "-wal");
    const std::string value(8000, 'x');
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(kv_set(*store, "k" + std::to_string(i), value));
    const auto written = std::filesystem::file_size(log);
    ASSERT_GT(written, 100u * 8000u);

    EXPECT_TRUE(store->settle_log(written));  // not longer than the limit
    EXPECT_EQ(std::filesystem::file_size(log), written);

    auto reader = testing::raw_connection(dir.path());
    testing::exec_or_throw(reader, "BEGIN; SELECT COUNT(*) FROM kv;");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(store->settle_log(0));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_GT(std::filesystem::file_size(log), 0u);
    EXPECT_NE(lines.str().find("数据库日志未能清空"), std::string::npos) << lines.str();
    EXPECT_EQ(testing::store_count(*store, "PRAGMA journal_size_limit"), kLogSizeLimit);
    testing::exec_or_throw(reader, "COMMIT");
    log::set_sink(nullptr);

    EXPECT_TRUE(store->settle_log(0));
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
    // The store goes on as before: its busy timeout is back and its rows are there.
    ASSERT_TRUE(kv_set(*store, "after", "y"));
    for (const char* key : {"k0", "k99", "after"}) {
        auto got = kv_get(*store, key);
        ASSERT_TRUE(got && *got) << key;
    }
}

// A writer that never pauses long enough for a PASSIVE checkpoint to catch up
// would make the log grow without end: the checkpointer restarts it instead. A
// reader of the other program that holds on to the log keeps it from being
// restarted while it does; once it lets go the log is cut back to its size limit
// and stays near it however long the writer goes on.
TEST(StoreTest, LogOfAWriterThatNeverPausesStaysUnderItsLimit) {
    testing::TempDir dir;
    StoreTimings timings{std::chrono::seconds(5)};
    timings.log_restart_pages = 500;
    timings.log_restart_wait = std::chrono::milliseconds(20);
    auto opened = open_store(dir.path(), timings);
    ASSERT_TRUE(opened) << opened.error();
    auto& store = *opened;
    const auto log = dir.path() / (std::string(kDatabaseFile) + "-wal");
    const auto log_size = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(log, ec);
        return ec ? std::uintmax_t{0} : size;
    };
    const std::string value(8000, 'x');
    int written = 0;
    const auto write = [&] {
        return kv_set(*store, "k" + std::to_string(written++ % 5000), value).has_value();
    };

    // Three pages a commit: past the limit while the reader holds its snapshot.
    auto reader = testing::raw_connection(dir.path());
    testing::exec_or_throw(reader, "BEGIN; SELECT COUNT(*) FROM kv;");
    while (log_size() <= static_cast<std::uintmax_t>(kLogSizeLimit) + (2 << 20))
        ASSERT_TRUE(write());
    testing::exec_or_throw(reader, "COMMIT");

    // The next restart that can finish cuts the log back to the limit.
    const int before = written;
    while (
        (store->log_restarts() == 0 || log_size() > static_cast<std::uintmax_t>(kLogSizeLimit)) &&
        written - before < 50000)
        ASSERT_TRUE(write());
    ASSERT_GT(store->log_restarts(), 0);
    // Some 75 MB of log pages more. The log grows by what the writer commits
    // while a checkpoint copies; how much that is depends on the machine, so the
    // bound is loose (the log without restarts would hold all of it).
    std::uintmax_t largest = 0;
    for (int i = 0; i < 6000; ++i) {
        ASSERT_TRUE(write());
        largest = std::max(largest, log_size());
    }
    EXPECT_LE(largest, static_cast<std::uintmax_t>(kLogSizeLimit) * 5 / 2);
    auto got = kv_get(*store, "k0");
    ASSERT_TRUE(got && *got);
}

TEST(StoreTest, LogPastItsSizeIsCheckpointedByTheStoresThread) {
    testing::TempDir dir;
    auto store = testing::open_or_die(dir.path());
    const auto file = dir.path() / kDatabaseFile;
    const auto empty_size = std::filesystem::file_size(file);
    const std::string value(8000, 'x');
    // About 1,200 pages of log: two overflow pages a row.
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(kv_set(*store, "k" + std::to_string(i), value));

    // No commit follows the last write, so whatever reaches the file from here on
    // was copied by the store's thread. A checkpoint may already have run part-way
    // through the writes, and one may be copying pages still: wait for it to have
    // finished and for the file itself to hold rows. The first checkpoint starts
    // once the log holds 1,000 pages, at most five a commit (the header page, an
    // index page or two, two overflow pages), so the file grows by at least 400
    // pages of rows; without the thread's checkpoints it would keep its empty size.
    const auto in_file = [&] {
        return std::filesystem::file_size(file) >= empty_size + 200 * 4096;
    };
    const auto done = [&] { return store->checkpointer().completed() > 0 && in_file(); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(store->checkpointer().completed(), 0);
    EXPECT_TRUE(in_file()) << std::filesystem::file_size(file) - empty_size;

    // Reopened, every row is there and the file is sound.
    store.reset();
    store = testing::open_or_die(dir.path());
    for (int i : {0, 299, 599}) {
        auto got = kv_get(*store, "k" + std::to_string(i));
        ASSERT_TRUE(got && *got) << i;
        EXPECT_EQ(**got, value);
    }
    store->with_connection([](sql::Connection& conn) {
        auto stmt = sql::prepare(conn, "PRAGMA integrity_check");
        auto text = sql::collect_text_column(*stmt);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, std::vector<std::string>{"ok"});
    });
}

}  // namespace
}  // namespace mail_core::store

namespace mail_core::store {
namespace {

// A store operation inside with_connection on the same store would wait for the
// store's own mutex forever; it ends the program with a message instead.
TEST(StoreDeathTest, NestedOperationInsideWithConnectionFailsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TempDir tmp;
    auto store = testing::open_or_die(tmp.path());
    EXPECT_DEATH(store->with_connection([&](sql::Connection&) { (void)load_accounts(*store); }),
                 "store operation was called inside with_connection");
}

// The guard is per store and per thread: another store inside with_connection,
// and the same store from another thread afterwards, are fine.
TEST(StoreTest, OtherStoreInsideWithConnectionAndLaterCallsWork) {
    testing::TempDir a_dir, b_dir;
    auto a = testing::open_or_die(a_dir.path());
    auto b = testing::open_or_die(b_dir.path());
    a->with_connection([&](sql::Connection&) { EXPECT_TRUE(load_accounts(*b)); });
    EXPECT_TRUE(load_accounts(*a));
    std::thread other([&] { EXPECT_TRUE(load_accounts(*a)); });
    other.join();
}

}  // namespace
}  // namespace mail_core::store
