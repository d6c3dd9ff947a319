// The Store: the one SQLite connection of a program to mail.db, behind a mutex.
// Opening creates the data directory and the file and migrates the schema; every
// store operation runs its statements through with_connection().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "model/json.h"
#include "result.h"
#include "store/checkpointer.h"
#include "store/sqlite.h"
#include "store/upgrade_progress.h"

namespace mail_core::store {

// Time limits of the store; tests pass shorter ones.
struct StoreTimings {
    // How long a statement waits for the other program's lock before failing.
    std::chrono::milliseconds busy_timeout{5000};
    // How long the checkpointer's restart of a long log waits for the other
    // program's readers and writer; this program's own operations wait meanwhile.
    std::chrono::milliseconds log_restart_wait{200};
    // How long settle_log waits for the other connections to leave the log.
    std::chrono::milliseconds settle_wait{1000};
    // The log's size in pages past which the checkpointer restarts it (tests
    // pass a smaller one).
    int log_restart_pages = 4096;
};

// The size a log is cut back to when it starts over (PRAGMA journal_size_limit).
// With the checkpointer's restarts (StoreTimings::log_restart_pages, 16 MiB of
// 4 KiB pages) the log of a writer that never pauses stays near that size.
inline constexpr std::int64_t kLogSizeLimit = 16 << 20;

class Store {
  public:
    explicit Store(sql::Connection conn, const StoreTimings& timings = {})
        : conn_(std::move(conn)),
          log_path_(database_path(conn_)),
          checkpointer_([this] { checkpoint_once(); },
                        [this](sqlite3* db, int pages) { limit_writer(db, pages); }),
          busy_timeout_ms_(static_cast<int>(timings.busy_timeout.count())),
          restart_wait_ms_(static_cast<int>(timings.log_restart_wait.count())),
          settle_wait_ms_(static_cast<int>(timings.settle_wait.count())),
          restart_pages_(timings.log_restart_pages) {
        checkpointer_.take_over(conn_);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Runs `op(connection)` holding the store's mutex for its whole run. `op` must
    // not call another operation on this store: the mutex is not recursive, so that
    // call would wait for itself forever. It ends the program at once instead, with
    // a message naming the fault.
    template <class F>
    auto with_connection(F&& op) -> std::invoke_result_t<F, sql::Connection&> {
        const auto self = std::this_thread::get_id();
        // Only the thread holding the mutex ever stores its own id here, so an
        // equal id means this thread already is inside with_connection.
        if (owner_.load(std::memory_order_relaxed) == self) nested_call();
        // The mutex is not fair: a caller that takes it again and again would
        // keep the checkpointer's restart of the log waiting for good.
        if (restart_waiting_.load(std::memory_order_acquire)) wait_for_restart();
        std::lock_guard lock(mutex_);
        owner_.store(self, std::memory_order_relaxed);
        struct Release {
            std::atomic<std::thread::id>& owner;
            ~Release() { owner.store(std::thread::id{}, std::memory_order_relaxed); }
        } release{owner_};
        return std::forward<F>(op)(conn_);
    }

    // One count kept with the state of the file it was taken in: valid while no
    // connection has committed since (PRAGMA data_version) and this one has
    // changed no row (sqlite3_total_changes64). Use only inside with_connection.
    struct KeptCount {
        std::string key;
        std::int64_t data_version = -1;
        std::int64_t changes = -1;
        std::int64_t value = 0;
    };
    KeptCount& kept_count() { return kept_count_; }

    // The thread that checkpoints this connection's log.
    const Checkpointer& checkpointer() const { return checkpointer_; }

    // A process that answers one list and exits (the command-line tool) sets
    // this: it reads the file with a page cache of a few pages, since it touches
    // most pages once. Every list answers the same either way.
    void set_one_shot(bool on);

    // For such a process before it exits without closing the file: when the log
    // holds more than `large` bytes, copies it into the file and empties it,
    // waiting up to StoreTimings::settle_wait for other connections to leave it.
    // When they do not, it copies what it can and leaves the log to be cut back
    // to kLogSizeLimit when it next starts over, and says so in the log. A
    // process that finds the log left by a program that is no longer running
    // reads all of it back before its first statement; a program that keeps the
    // file open keeps its log short itself. Returns whether the log was emptied
    // (or short enough already).
    bool settle_log(std::uintmax_t large);

    // Restarts of a long log run by the checkpointer (for tests).
    int log_restarts() const { return log_restarts_.load(); }

  private:
    [[noreturn]] static void nested_call();
    // Waits until the checkpointer's restart of the log has had the mutex.
    void wait_for_restart();
    // After a commit of this store's connection that left `pages` pages of log.
    // A writer can commit faster than a checkpoint copies (on a slow disk, with
    // a busy machine): at twice log_restart_pages the writer itself waits for a
    // PASSIVE checkpoint under way to end and restarts the log, as SQLite's own
    // automatic checkpoint would (holding the mutex: this program's other
    // operations wait for it). After a restart that the other program's reader
    // kept from finishing, the next try comes once the log has grown by as much
    // again.
    void limit_writer(sqlite3* db, int pages);
    // One checkpoint, run by the checkpointer's thread: on a connection of its
    // own, so that copying the log into the file (much of a long sync's I/O)
    // holds no lock the store's callers wait for. A PASSIVE checkpoint neither
    // waits for the writer nor makes it wait. Without a file of its own (an
    // in-memory database), on the store's connection.
    //
    // A log is only started over by a writer that finds every frame of it
    // copied; a writer that commits again before each PASSIVE checkpoint has
    // caught up would make it grow without end. So when a PASSIVE checkpoint
    // leaves frames behind and the log is past log_restart_pages, the thread
    // takes the store's mutex (this program's writer then waits between two of
    // its transactions) and runs a RESTART checkpoint, which copies the few
    // frames committed since the PASSIVE one and makes the next commit start the
    // log over. It waits up to log_restart_wait for the other program; when that
    // program keeps a reader on the log, the next try comes once the log has
    // grown by as much again.
    void checkpoint_once();
    // The file of the connection's main database; empty for an in-memory or
    // temporary one.
    static std::string database_path(const sql::Connection& conn);

    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    // Set while the checkpointer waits for the mutex to restart the log; callers
    // that come meanwhile let it go first.
    std::atomic<bool> restart_waiting_{false};
    // Set while the checkpointer's thread runs a PASSIVE checkpoint.
    bool passive_running_ = false;
    std::condition_variable passive_done_;
    // The log's size in pages at the writer's last restart that could not
    // finish; used under the mutex.
    int writer_failed_pages_ = 0;
    std::mutex restart_mutex_;
    std::condition_variable restart_done_;
    KeptCount kept_count_;
    sql::Connection conn_;
    // The checkpointer's own connection to the file, used by its thread only.
    std::string log_path_;
    std::optional<sql::Connection> log_conn_;
    // Declared after the connections: its thread, which uses them, ends before
    // they close.
    Checkpointer checkpointer_;
    int busy_timeout_ms_;
    int restart_wait_ms_;
    int settle_wait_ms_;
    int restart_pages_;
    // The log's size in frames at the last restart that could not finish; the
    // checkpointer's thread alone uses it.
    int failed_restart_frames_ = 0;
    std::atomic<int> log_restarts_{0};
};

// The file name of the database inside the data directory.
inline constexpr std::string_view kDatabaseFile = "mail.db";

// Creates `data_dir` (with missing parents), opens or creates mail.db in it and
// brings its schema to kSchemaVersion, reporting an upgrade's progress to
// `progress` (when set). Errors: "文件读写失败：{}" for the directory,
// "本地数据库错误：{}" for everything else.
Result<std::unique_ptr<Store>> open_store(const std::filesystem::path& data_dir,
                                          const StoreTimings& timings = {},
                                          const UpgradeProgressFn& progress = {});

// Runs the missing migration steps; part of open_store. A database newer than
// kSchemaVersion is left unchanged.
Result<void> migrate(Store& store, const UpgradeProgressFn& progress = {});

// Reads a JSON column as the record T; a text that does not decode is a failed
// conversion of that column ("本地数据库错误：{}" naming the column).
template <class T>
Result<T> json_column(const sql::Statement& stmt, int col) {
    auto text = TRY(stmt.column_text(col));
    auto value = model::json::decode<T>(text);
    if (!value) {
        const char* name = sqlite3_column_name(stmt.raw(), col);
        return sql::db_fail(
            fmt::format("column {} ({}): {}", col, name ? name : "?", value.error()));
    }
    return value;
}

// A member that sql::read_row reads from a JSON column with json_column:
// `sql::read_row(s, &StoredDraft::id, json_field(&StoredDraft::draft))`.
template <class T, class M>
auto json_field(M T::*member) {
    return sql::column_as(member, json_column<M>);
}

}  // namespace mail_core::store
