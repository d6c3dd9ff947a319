// Checkpoints of mail.db's write-ahead log on a thread of their own. SQLite's
// automatic checkpoint runs inside the commit that takes the log past its size,
// and with it that commit's caller waits for the database file to be written and
// synced twice. Here the store's connection hands that work to this thread, so
// no commit waits on the disk for it.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "store/sqlite.h"

namespace mail_core::store {

class Checkpointer {
  public:
    // SQLite's own automatic checkpoint size, in pages of the log.
    static constexpr int kLogPages = 1000;
    // The size past which a commit checkpoints the log itself (see on_commit).
    static constexpr int kOwnCheckpointPages = 4 * kLogPages;

    // `path` of mail.db; empty (an in-memory or temporary database) when no
    // second connection can see the same file, and then nothing is taken over.
    Checkpointer(std::string path, int busy_timeout_ms);
    // Stops the thread once a checkpoint under way has finished.
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Replaces the automatic checkpoint of `conn` (a connection of `path`, which
    // must be closed before this object goes away) with a wake-up of this thread.
    void take_over(sql::Connection& conn);

    // Checkpoints run so far (for tests).
    int completed() const;

  private:
    static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
    void run(std::stop_token stop);
    void checkpoint();

    const std::string path_;
    const int busy_timeout_ms_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    bool due_ = false;
    int completed_ = 0;
    std::optional<sql::Connection> conn_;  // used by the thread only
    std::jthread thread_;
};

}  // namespace mail_core::store
