#include "store/checkpointer.h"

namespace mail_core::store {

Checkpointer::Checkpointer(std::function<void()> checkpoint,
                           std::function<void(sqlite3*, int)> after_commit)
    : checkpoint_(std::move(checkpoint)),
      after_commit_(std::move(after_commit)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

Checkpointer::~Checkpointer() {
    thread_.request_stop();
    thread_.join();
}

void Checkpointer::take_over(sql::Connection& conn) {
    // Installing a log hook turns the connection's automatic checkpoint off.
    sqlite3_wal_hook(conn.raw(), &Checkpointer::on_commit, this);
}

int Checkpointer::completed() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

// Called by SQLite after each commit of the watched connection, its locks
// released, with the log's size in pages.
int Checkpointer::on_commit(void* self, sqlite3* db, const char*, int pages) {
    if (pages < kLogPages) return SQLITE_OK;
    auto* checkpointer = static_cast<Checkpointer*>(self);
    {
        std::lock_guard lock(checkpointer->mutex_);
        checkpointer->due_ = true;
    }
    checkpointer->wake_.notify_one();
    if (checkpointer->after_commit_) checkpointer->after_commit_(db, pages);
    return SQLITE_OK;
}

void Checkpointer::run(std::stop_token stop) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [&] { return due_; })) return;
            due_ = false;
        }
        checkpoint_();
        std::lock_guard lock(mutex_);
        ++completed_;
    }
}

void checkpoint_log(sql::Connection& conn) {
    sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

}  // namespace mail_core::store
