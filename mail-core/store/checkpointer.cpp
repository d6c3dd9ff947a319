#include "store/checkpointer.h"

namespace mail_core::store {

Checkpointer::Checkpointer(std::string path, int busy_timeout_ms)
    : path_(std::move(path)), busy_timeout_ms_(busy_timeout_ms) {
    if (!path_.empty()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

Checkpointer::~Checkpointer() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void Checkpointer::take_over(sql::Connection& conn) {
    if (path_.empty()) return;
    // Installing a log hook turns the connection's automatic checkpoint off.
    sqlite3_wal_hook(conn.raw(), &Checkpointer::on_commit, this);
}

int Checkpointer::completed() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

// Called by SQLite after each commit of the watched connection, its locks
// released, with the log's size in pages. While commits follow each other closely
// a checkpoint on the thread may never find the log whole (each commit adds to it
// meanwhile), and only a whole one lets the next commit start the log afresh; so
// past kOwnCheckpointPages the committing connection copies what is left itself,
// as SQLite would, and the log stays bounded.
int Checkpointer::on_commit(void* self, sqlite3* db, const char* schema, int pages) {
    if (pages < kLogPages) return SQLITE_OK;
    if (pages >= kOwnCheckpointPages) {
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    auto* checkpointer = static_cast<Checkpointer*>(self);
    {
        std::lock_guard lock(checkpointer->mutex_);
        checkpointer->due_ = true;
    }
    checkpointer->wake_.notify_one();
    return SQLITE_OK;
}

void Checkpointer::run(std::stop_token stop) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [&] { return due_; })) break;
            due_ = false;
        }
        checkpoint();
    }
    conn_.reset();
}

// A passive checkpoint: it copies what it can without waiting for readers or
// writers. What it leaves (a reader still on older pages) is taken up after a
// later commit; a failure is left to that later try too.
void Checkpointer::checkpoint() {
    if (!conn_) {
        auto conn = sql::Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        if (!conn || !conn->set_busy_timeout(busy_timeout_ms_)) return;
        // A first read opens the connection's view of the log; before it, a
        // checkpoint takes the file for one without a log and does nothing.
        if (!conn->exec("PRAGMA schema_version")) return;
        conn_ = std::move(*conn);
    }
    const int rc = sqlite3_wal_checkpoint_v2(conn_->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                             nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) conn_.reset();
    if (rc != SQLITE_OK) return;
    std::lock_guard lock(mutex_);
    ++completed_;
}

}  // namespace mail_core::store
