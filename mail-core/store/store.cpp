#include "store/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

#include "runtime/log.h"
#include "store/schema.h"
#include "store/search_words.h"
#include "text/files.h"

namespace mail_core::store {

void Store::nested_call() {
    std::fputs("store: a store operation was called inside with_connection on the same store\n",
               stderr);
    std::abort();
}

std::string Store::database_path(const sql::Connection& conn) {
    const char* path = sqlite3_db_filename(conn.raw(), "main");
    return path == nullptr ? std::string() : std::string(path);
}

namespace {

constexpr const char* kLongLivedTuning = "PRAGMA mmap_size = 0; PRAGMA cache_size = -8192;";
// A log that started over is cut back to this size, whichever connection
// restarts it.
const std::string kLogLimitPragma = fmt::format("PRAGMA journal_size_limit = {};", kLogSizeLimit);
// A process that reads once and exits keeps a page cache of a few pages: it reads
// most pages once, and every buffer a larger cache adds is fresh memory, which
// costs the process a page fault each (more than reading the page again).
constexpr const char* kOneShotTuning = "PRAGMA mmap_size = 0; PRAGMA cache_size = -64;";

// PRAGMA user_version as the unsigned 32-bit schema version.
Result<std::uint32_t> read_user_version(sql::Connection& conn) {
    auto stmt = TRY(sql::prepare(conn, "PRAGMA user_version"));
    auto row = TRY(sql::first_row(stmt, [](sql::Statement& s) { return s.column_int64(0); }));
    if (!row) return sql::db_fail("PRAGMA user_version returned no row");
    std::int64_t v = *row;
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
        return sql::db_fail(
            fmt::format("user_version {} is out of range for a 32-bit unsigned integer", v));
    }
    return static_cast<std::uint32_t>(v);
}

// Switches the file to WAL journaling. The switch of a file still in rollback mode
// needs to upgrade a read lock to a write lock, and SQLite returns SQLITE_BUSY at
// once, without its busy handler, when the other program is doing the same (it
// would deadlock otherwise); so the switch is retried here until the busy timeout
// has passed. Once in WAL mode (persistent in the file) the first try succeeds.
Result<void> enable_wal(sql::Connection& conn, std::chrono::milliseconds busy_timeout) {
    auto deadline = std::chrono::steady_clock::now() + busy_timeout;
    for (;;) {
        auto r = conn.exec("PRAGMA journal_mode = WAL;");
        if (r || (conn.error_code() & 0xff) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() >= deadline) {
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// What the file's trigger search_people_delete does, for this program's own
// connection, which runs no trigger of the file.
constexpr const char* kOwnDeleteTrigger =
    "CREATE TEMP TRIGGER IF NOT EXISTS own_people_delete AFTER DELETE ON main.messages BEGIN\n"
    "  DELETE FROM main.search_message_address WHERE message = OLD.rowid;\n"
    "  DELETE FROM main.search_odd_summary WHERE message = OLD.rowid;\n"
    "END;";

// The number of messages rows (from the smallest index).
Result<std::uint64_t> count_messages(sql::Connection& conn) {
    auto stmt = TRY(sql::prepare(conn, "SELECT COUNT(*) FROM messages"));
    auto row = TRY(sql::first_row(stmt, [](sql::Statement& s) { return s.column_int64(0); }));
    return static_cast<std::uint64_t>(row.value_or(0));
}

// The steps whose work grows with the number of messages: indexes and search
// tables over every row.
bool step_reads_every_message(std::uint32_t step) {
    return step == 5 || step == 7;
}

// Runs the statements of `batch` one after the other, calling `done(part)` after
// each with the part of the text run so far (0 to 1): the statements of a
// migration step are of about the same cost per character.
Result<void> exec_each(sql::Connection& conn, std::string_view batch,
                       const std::function<void(double)>& done) {
    const char* text = batch.data();
    const char* end = text + batch.size();
    while (text < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(conn.raw(), text, static_cast<int>(end - text), &stmt, &tail) !=
            SQLITE_OK)
            return sql::db_fail(conn.error_message());
        int rc = SQLITE_DONE;
        if (stmt != nullptr) {
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
            sqlite3_finalize(stmt);
        }
        if (rc != SQLITE_DONE) return sql::db_fail(conn.error_message());
        text = tail;
        done(static_cast<double>(text - batch.data()) / static_cast<double>(batch.size()));
    }
    return {};
}

}  // namespace

// The last version whose steps create tables; later ones only add indexes, so
// that a file at this version or later answers every statement correctly, only
// slower, while another program is still building them.
constexpr std::uint32_t kLastTableVersion = 4;

Result<void> migrate(Store& store, const UpgradeProgressFn& progress) {
    return store.with_connection([&](sql::Connection& conn) -> Result<void> {
        auto version = TRY(read_user_version(conn));
        // Only an upgrade of a file with a schema reports. Progress counts units
        // of work: one for each step, and one more for each message in the
        // steps that go through every message, which advance as they go.
        const std::uint32_t first = version;
        const auto target = static_cast<std::uint32_t>(kSchemaVersion);
        const bool reporting = progress && first > 0 && first < target;
        std::uint64_t messages = 0;
        if (reporting) {
            messages = TRY(count_messages(conn));
        }
        auto weight = [&](std::uint32_t step) {
            return 1 + (step_reads_every_message(step) ? messages : 0);
        };
        std::uint64_t total = 0;
        for (std::uint32_t n = first + 1; n <= target; ++n) total += weight(n);
        std::uint64_t done = 0;
        std::uint64_t last_percent = 0;
        auto report_at = [&](std::uint64_t at, bool always) {
            if (!reporting) return;
            at = std::min(at, total);
            // A step reports as it goes, once per percent at most.
            const std::uint64_t percent = at * 100 / total;
            if (!always && percent == last_percent) return;
            last_percent = percent;
            progress(UpgradeProgress{first, target, at, total});
        };
        report_at(0, true);
        // The common case, an up-to-date file, takes no write lock at all.
        while (version < static_cast<std::uint32_t>(kSchemaVersion)) {
            const auto started = std::chrono::steady_clock::now();
            const std::uint32_t from = version;
            // A file with mail in it can take seconds per step (indexes over every
            // message): say so, so that a slow first start has an explanation.
            if (from > 0) {
                log::logger("mail_core::store")
                    ->info("正在升级本地数据库（版本 {} → {}）", from, from + 1);
            }
            // Each step is its own IMMEDIATE transaction that reads the version
            // again under the write lock: when the other program migrated the
            // file in the meantime, the step is skipped instead of failing.
            const std::uint64_t base = done;
            const std::uint64_t share = weight(from + 1);
            auto step = sql::in_transaction(
                conn, sql::TxMode::immediate, [&](sql::Connection& c) -> Result<std::uint32_t> {
                    auto current = read_user_version(c);
                    if (!current) return current;
                    if (*current >= static_cast<std::uint32_t>(kSchemaVersion)) return current;
                    std::uint32_t next = *current + 1;
                    // The word index's fill is the step's long part: its SQL gets
                    // a tenth of the share, the rows the rest.
                    const bool words = next == kSearchWordsVersion;
                    const std::uint64_t sql_share = words ? share / 10 : share;
                    TRY(exec_each(c, kMigrations[next - 1], [&](double part) {
                        report_at(base + static_cast<std::uint64_t>(part * double(sql_share)),
                                  false);
                    }));
                    if (words) {
                        TRY(fill_search_words(c, [&](std::uint64_t rows) {
                            report_at(base + sql_share +
                                          rows * (share - sql_share) /
                                              std::max<std::uint64_t>(messages, 1),
                                      false);
                        }));
                    }
                    TRY(c.exec(fmt::format("PRAGMA user_version = {}", next)));
                    return next;
                });
            if (!step) {
                // The other program holds the write lock past the busy timeout,
                // most likely building these same indexes: a file that already has
                // every table is used as it is, and a later open adds the rest.
                if ((conn.error_code() & 0xff) == SQLITE_BUSY && from >= kLastTableVersion) {
                    log::logger("mail_core::store")
                        ->warn("本地数据库正被另一个程序升级，本次先按版本 {} 使用", from);
                    report_at(total, true);
                    return {};
                }
                return fail(step.error());
            }
            if (from > 0 && *step > from) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count();
                log::logger("mail_core::store")
                    ->info("本地数据库已升级到版本 {}，用时 {} ms", *step, ms);
            }
            version = *step;
            done = base + share;
            report_at(*step >= target ? total : done, true);
        }
        return {};
    });
}

namespace {

// A missing database file is made owner-only (0600) before SQLite opens it,
// whatever the process's file-creation mask: SQLite gives the -wal and -shm
// files it creates beside it the database file's mode. An existing file (or
// anything else by that name) is left as it is; a failure here is SQLite's to
// report when it opens the file.
void create_owner_only(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)::fchmod(fd, 0600);
    ::close(fd);
}

}  // namespace

Result<std::unique_ptr<Store>> open_store(const std::filesystem::path& data_dir,
                                          const StoreTimings& timings,
                                          const UpgradeProgressFn& progress) {
    // The library refuses to run on an SQLite older than the one it was built with.
    if (sqlite3_libversion_number() < SQLITE_VERSION_NUMBER) {
        return sql::db_fail(fmt::format("SQLite {} is older than the required {}",
                                        sqlite3_libversion(), SQLITE_VERSION));
    }

    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (!ec && !std::filesystem::is_directory(data_dir, ec) && !ec) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) return fail(text::file_error(ec));

    create_owner_only(data_dir / kDatabaseFile);
    // The Store's own mutex serialises all use of the connection.
    auto conn = TRY(sql::Connection::open(data_dir / kDatabaseFile, SQLITE_OPEN_READWRITE |
                                                                        SQLITE_OPEN_CREATE |
                                                                        SQLITE_OPEN_NOMUTEX));

    // The busy timeout comes first: switching to WAL and reading the schema
    // already need locks that the other program may be holding.
    auto timeout = timings.busy_timeout.count();
    if (timeout < 0 || timeout > std::numeric_limits<int>::max()) {
        return sql::db_fail(fmt::format("busy timeout {} ms is out of range", timeout));
    }
    TRY(conn.set_busy_timeout(static_cast<int>(timeout)));
    TRY(enable_wal(conn, timings.busy_timeout));
    TRY(conn.exec("PRAGMA foreign_keys = ON;"));
    // Lists and counts read narrow index entries, not the wide rows: a page cache
    // of 8 MiB holds what they touch. No memory map: mapping the file made every
    // page a statement ever read resident in the program (hundreds of MB at
    // 100,000 messages) for little gain over the page cache.
    TRY(conn.exec(kLongLivedTuning));
    TRY(conn.exec(kLogLimitPragma));

    // This program keeps the search's tables itself; the file's triggers are for
    // other programs (store/schema.h, step 8). Its own deletes drop a row's
    // address links by a trigger of the connection's temporary schema instead.
    if (sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr) != SQLITE_OK)
        return sql::db_fail(conn.error_message());

    auto store = std::make_unique<Store>(std::move(conn), timings);
    TRY(migrate(*store, progress));
    TRY(store->with_connection([](sql::Connection& c) -> Result<void> {
        // A file whose migration another program holds off may have no address
        // links yet: nothing to drop then.
        if (sqlite3_table_column_metadata(c.raw(), "main", "search_message_address", nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr) != SQLITE_OK)
            return {};
        return c.exec(kOwnDeleteTrigger);
    }));
    return store;
}

void Store::set_one_shot(bool on) {
    with_connection([&](sql::Connection& conn) {
        // Tuning only: the statements answer the same either way.
        (void)conn.exec(on ? kOneShotTuning : kLongLivedTuning);
    });
}

void Store::checkpoint_once() {
    if (!log_conn_ && !log_path_.empty()) {
        auto conn = sql::Connection::open(log_path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        // A connection opens the log with its first read; until then a checkpoint
        // has nothing to copy.
        if (conn && conn->exec(kLogLimitPragma) && conn->exec("PRAGMA schema_version"))
            log_conn_ = std::move(*conn);
    }
    if (!log_conn_) {
        with_connection(checkpoint_log);
        return;
    }
    sqlite3* db = log_conn_->raw();
    int frames = 0;
    int copied = 0;
    {
        std::lock_guard lock(restart_mutex_);
        passive_running_ = true;
    }
    const int rc =
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    {
        std::lock_guard lock(restart_mutex_);
        passive_running_ = false;
    }
    passive_done_.notify_all();
    if (rc != SQLITE_OK) return;  // another checkpoint is running
    if (copied >= frames) {
        failed_restart_frames_ = 0;
        return;
    }
    if (frames < restart_pages_ || frames < failed_restart_frames_ + restart_pages_) return;
    restart_waiting_.store(true, std::memory_order_release);
    bool restarted = false;
    {
        std::lock_guard lock(mutex_);
        sqlite3_busy_timeout(db, restart_wait_ms_);
        restarted = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, &frames,
                                              &copied) == SQLITE_OK;
        sqlite3_busy_timeout(db, 0);
        {
            std::lock_guard turn(restart_mutex_);
            restart_waiting_.store(false, std::memory_order_release);
        }
    }
    restart_done_.notify_all();
    if (restarted) {
        failed_restart_frames_ = 0;
        log_restarts_.fetch_add(1);
    } else {
        failed_restart_frames_ = frames;
    }
}

void Store::limit_writer(sqlite3* db, int pages) {
    const int limit = 2 * restart_pages_;
    if (pages < limit || pages < writer_failed_pages_ + limit) return;
    {
        std::unique_lock lock(restart_mutex_);
        passive_done_.wait(lock, [&] { return !passive_running_; });
    }
    sqlite3_busy_timeout(db, restart_wait_ms_);
    const int rc =
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(db, busy_timeout_ms_);
    if (rc == SQLITE_OK) {
        writer_failed_pages_ = 0;
        log_restarts_.fetch_add(1);
    } else {
        writer_failed_pages_ = pages;
    }
}

void Store::wait_for_restart() {
    std::unique_lock lock(restart_mutex_);
    restart_done_.wait(lock, [&] { return !restart_waiting_.load(std::memory_order_acquire); });
}

bool Store::settle_log(std::uintmax_t large) {
    return with_connection([&](sql::Connection& conn) {
        const std::string path = database_path(conn);
        if (path.empty()) return true;
        std::error_code ec;
        const auto size = std::filesystem::file_size(path + "-wal", ec);
        if (ec || size <= large) return true;
        // This program's own connections are idle by now; the checkpointer's
        // thread may still be copying, and another program may be reading.
        (void)conn.set_busy_timeout(settle_wait_ms_);
        int rc = sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                           nullptr);
        (void)conn.set_busy_timeout(busy_timeout_ms_);
        if (rc == SQLITE_OK) return true;
        // Copy what the other connections allow; the log is cut back to
        // kLogSizeLimit (set on every connection) when a writer next starts it
        // over.
        sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        log::logger("mail_core::store")
            ->warn("数据库日志未能清空（{} 字节）：另一个连接仍在使用数据库（{}）", size,
                   sqlite3_errstr(rc));
        return false;
    });
}

}  // namespace mail_core::store
