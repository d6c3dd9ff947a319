// Shared pieces of the engine tests: an in-memory secret store, a sink that
// records events, an engine over a real mail.db in a temporary directory with
// manual clocks and scaled-down timings, and record builders.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "engine/core/engine.h"
#include "runtime/runtime.h"
#include "store/folders.h"
#include "store/message_store.h"
#include "store/tests/test_util.h"

namespace mail_core::engine::testing {

using namespace std::chrono_literals;

// Keeps both kinds of secret in one map, told apart by a key prefix: account "a1" uses "pw:a1" and
// "rt:a1", so deleting its password leaves its refresh token alone. Tests and engine code may call
// it from different threads, hence the lock around each access.
class MemorySecretStore : public credentials::SecretStore {
  public:
    Result<std::optional<std::string>> get_password(const std::string& id) override {
        return get("pw:" + id);
    }
    Result<void> set_password(const std::string& id, const std::string& v) override {
        return set("pw:" + id, v);
    }
    Result<void> delete_password(const std::string& id) override { return erase("pw:" + id); }
    Result<std::optional<std::string>> get_refresh_token(const std::string& id) override {
        return get("rt:" + id);
    }
    Result<void> set_refresh_token(const std::string& id, const std::string& v) override {
        return set("rt:" + id, v);
    }
    Result<void> delete_refresh_token(const std::string& id) override { return erase("rt:" + id); }
    // How many secrets are stored, of either kind.
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

  private:
    // A missing key is a success holding an empty optional, not an error, so callers must check
    // both levels.
    Result<std::optional<std::string>> get(const std::string& k) {
        std::lock_guard lock(mutex_);
        auto it = items_.find(k);
        if (it == items_.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    Result<void> set(const std::string& k, const std::string& v) {
        std::lock_guard lock(mutex_);
        items_[k] = v;
        return {};
    }
    // Erasing a key that is absent also succeeds.
    Result<void> erase(const std::string& k) {
        std::lock_guard lock(mutex_);
        items_.erase(k);
        return {};
    }
    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

class RecordingSink : public EventSink {
  public:
    void emit(EngineEvent event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        // Each event wakes the waiters, which then run their predicate again over the whole list.
        changed_.notify_all();
    }
    // Returns a copy, so a test can walk the events without the lock while the engine goes on
    // emitting.
    std::vector<EngineEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits (bounded, so a fault fails instead of hanging) until `pred` holds
    // for the events so far.
    bool wait_until(const std::function<bool(const std::vector<EngineEvent>&)>& pred) const {
        // The predicate runs with mutex_ held, so it must use the list it is given; calling
        // events() or of() from it would lock the same mutex twice. The result is false if ten
        // seconds pass first.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return pred(events_); });
    }
    // Picks the events of one type out of a snapshot, in the order they were emitted.
    template <class T>
    std::vector<T> of() const {
        std::vector<T> out;
        for (const auto& e : events()) {
            if (const auto* v = std::get_if<T>(&e.value)) out.push_back(*v);
        }
        return out;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<EngineEvent> events_;
};

// Thread-safe record of what the engine handed to its hooks.
struct HookLog {
    std::mutex mutex;
    std::condition_variable changed;
    // Account ids in the order their loops started; an account whose loop starts twice appears
    // twice.
    std::vector<std::string> loops;
    std::vector<RemoteJob::Run> jobs;
    // The predicate runs under the mutex, so it may read loops and jobs directly but must not lock
    // again.
    bool wait_until(const std::function<bool()>& pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, pred);
    }
};

// Hooks that record the account loops started and the jobs sent to workers.
inline EngineHooks recording_hooks(std::shared_ptr<HookLog> log) {
    EngineHooks hooks;
    hooks.account_loop = [log](std::shared_ptr<Engine> engine,
                               std::string id) -> runtime::awaitable<void> {
        {
            // The inner block releases the lock before the coroutine suspends; held across
            // co_await, it would block everyone else using the log.
            std::lock_guard lock(log->mutex);
            log->loops.push_back(id);
            log->changed.notify_all();
        }
        auto wakeup = account_wakeup(*engine, id);
        // No mail work is done here: the loop absorbs wakeups and never returns by itself.
        for (;;) co_await wakeup.wait();
    };
    hooks.remote_worker = [log](std::shared_ptr<Engine>,
                                std::shared_ptr<RemoteQueue> queue) -> runtime::awaitable<void> {
        // Runs until the queue yields an empty result. A Run is stored without being carried out,
        // so tests can inspect it.
        while (auto job = co_await queue->receive()) {
            if (auto* run = std::get_if<RemoteJob::Run>(&job->value)) {
                std::lock_guard lock(log->mutex);
                log->jobs.push_back(std::move(*run));
                log->changed.notify_all();
            } else {
                // Answered at once so that whoever waits on the barrier can go on; by then this
                // worker has logged the runs it received before it.
                std::get<RemoteJob::Barrier>(job->value).reply.send(std::monostate{});
            }
        }
    };
    return hooks;
}

// Shortens just the three ticks, so periodic work happens within a test's real running time; other
// timings keep their defaults.
inline EngineTimings fast_timings() {
    EngineTimings t;
    t.outbox_tick = 5ms;
    t.snooze_tick = 5ms;
    t.wake_tick = 5ms;
    return t;
}

class EngineTest : public ::testing::Test {
  protected:
    // Engines go down before the runtime stops, because their coroutines need its executor to
    // finish.
    void TearDown() override {
        for (auto& e : engines_) EXPECT_TRUE(shutdown_engine(*e, 10s));
        engines_.clear();
        runtime.stop();
    }

    // The clocks and the log are shared with the fixture, so advancing clock in a test moves the
    // engine's time too.
    EngineOptions options() {
        EngineOptions o;
        o.executor = runtime.get_executor();
        o.timings = fast_timings();
        o.clock = clock;
        o.monotonic = monotonic;
        o.store_timings.busy_timeout = std::chrono::milliseconds(500);
        o.hooks = recording_hooks(hooks);
        return o;
    }

    // Uses the same data directory each time, so an engine opened after close() finds the earlier
    // data. Failures are returned for the test to examine, and only opened engines are recorded
    // for TearDown.
    Result<std::shared_ptr<Engine>> open(std::optional<EngineOptions> o = std::nullopt) {
        auto engine =
            open_engine(dir.path() / "data", secrets, sink, o ? std::move(*o) : options());
        if (engine) engines_.push_back(*engine);
        return engine;
    }

    std::shared_ptr<Engine> open_or_die(std::optional<EngineOptions> o = std::nullopt) {
        auto engine = open(std::move(o));
        // ASSERT macros need a function returning void, so a failure is thrown and ends the test
        // that way.
        if (!engine) throw std::runtime_error(engine.error().text);
        return *engine;
    }

    // Stops and forgets an engine, so the next open reads the file afresh.
    void close(std::shared_ptr<Engine>& engine) {
        EXPECT_TRUE(shutdown_engine(*engine, 10s));
        // Must come before reset(), since a null pointer would match no entry and TearDown would
        // shut the engine down a second time.
        std::erase(engines_, engine);
        engine.reset();
    }

    // Declared first and therefore destroyed last, so the directory outlives the runtime and the
    // engines working in it.
    store::testing::TempDir dir;
    runtime::Runtime runtime{2};
    std::shared_ptr<runtime::ManualClock> clock =
        std::make_shared<runtime::ManualClock>(1'700'000'000'000);
    std::shared_ptr<ManualMonotonicClock> monotonic = std::make_shared<ManualMonotonicClock>(1000);
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<HookLog> hooks = std::make_shared<HookLog>();

  private:
    std::vector<std::shared_ptr<Engine>> engines_;
};

// The default last_sync makes the account look synced before; pass nullopt for one that never was.
inline model::Account account(std::string id, std::optional<std::int64_t> last_sync = 1) {
    model::Account a;
    a.id = id;
    a.email = id + "@example.com";
    a.display_name = "User " + id;
    a.username = a.email;
    a.imap = {"imap.example.com", 993, model::Security::tls};
    a.smtp = {"smtp.example.com", 465, model::Security::tls};
    a.last_sync_at = last_sync;
    return a;
}

inline store::StoredFolder folder(const std::string& account_id, const std::string& path,
                                  model::FolderRole role) {
    return store::StoredFolder{
        model::Folder{account_id + ":" + path, account_id, path, path, role, 0, 0}, 0, 0};
}

// Ids derive from the arguments: folder "a1:INBOX" and uid 7 give message "a1:INBOX|7", thread
// "a1|mid:7" and date 1007. Different uids thus get separate threads, while the same uid in two
// folders of one account shares a thread.
inline model::StoredMessage message(const std::string& folder_id, const std::string& account_id,
                                    std::uint32_t uid) {
    model::StoredMessage m;
    m.uid = uid;
    m.summary.id = folder_id + "|" + std::to_string(uid);
    m.summary.account_id = account_id;
    m.summary.folder_id = folder_id;
    m.summary.thread_id = account_id + "|mid:" + std::to_string(uid);
    m.summary.subject = "Subject " + std::to_string(uid);
    m.summary.from = {std::nullopt, "sender@example.org"};
    m.summary.date = 1000 + uid;
    // Messages start out as read; a test about unread mail has to clear this.
    m.summary.seen = true;
    return m;
}

inline model::Draft draft(const std::string& account_id, std::string subject = "Hello") {
    model::Draft d;
    d.account_id = account_id;
    d.to = {{std::nullopt, "to@example.org"}};
    d.subject = std::move(subject);
    d.html = "<p>Hi</p>";
    return d;
}

// A failed ASSERT returns only from this helper, so the calling test is marked as failed but keeps
// running.
template <class T>
void ok(const Result<T>& r) {
    ASSERT_TRUE(r.has_value()) << r.error();
}

}  // namespace mail_core::engine::testing
