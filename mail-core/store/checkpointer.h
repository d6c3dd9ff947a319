// Checkpoints of mail.db's write-ahead log on a thread of their own. SQLite's
// automatic checkpoint runs inside the commit that takes the log past its size,
// and with it that commit's caller waits for the database file to be written and
// synced twice. Here the commit only wakes this thread, which then runs the
// checkpoint (Store::checkpoint_once: on a connection of its own, taking the
// store's lock only to restart a log that a writer keeps growing): the caller of
// the commit goes on at once.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "store/sqlite.h"

namespace mail_core::store {

class Checkpointer {
  public:
    // SQLite's own automatic checkpoint size, in pages of the log.
    static constexpr int kLogPages = 1000;

    // `checkpoint` runs one checkpoint of the watched connection, holding what
    // guards that connection. `after_commit(db, pages)`, when set, runs on the
    // committing thread after each commit that leaves the log at kLogPages or
    // more, with the log's size in pages (the store's limit on its writer).
    explicit Checkpointer(std::function<void()> checkpoint,
                          std::function<void(sqlite3*, int)> after_commit = {});
    // Stops the thread once a checkpoint under way has finished.
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Replaces the automatic checkpoint of `conn` with a wake-up of this thread.
    // `conn` must stay open while this object lives.
    void take_over(sql::Connection& conn);

    // Checkpoints run so far (for tests).
    int completed() const;

  private:
    static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
    void run(std::stop_token stop);

    const std::function<void()> checkpoint_;
    const std::function<void(sqlite3*, int)> after_commit_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    bool due_ = false;
    int completed_ = 0;
    std::jthread thread_;
};

// One passive checkpoint of `conn`'s log: it copies what it can without waiting
// for the other program's readers or writers; what it leaves is taken up after a
// later commit.
void checkpoint_log(sql::Connection& conn);

}  // namespace mail_core::store
