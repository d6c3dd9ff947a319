// Start-up recovery and the snooze and wake-from-sleep workers. The store steps
// run on the blocking pool; the workers sleep on the runtime's timers, so an
// engine shutdown cancels them at their next wait.
#include "engine/core/startup.h"

#include <boost/asio/steady_timer.hpp>

#include "engine/core/blocking.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/remote_queue.h"
#include "engine/drafts/outbox.h"
#include "store/accounts.h"
#include "store/message_store.h"
#include "store/outbox.h"
#include "store/undo.h"

namespace mail_core::engine {

namespace {

runtime::awaitable<void> sleep(Duration d) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    co_await timer.async_wait(runtime::use_awaitable);
}

// Fails the items an earlier run left "sending" and reports each of them, after
// the store lock has been released.
void fail_interrupted_sends(Engine& engine) {
    auto failed = store::fail_interrupted_sends(*engine.store);
    if (!failed) return;
    for (auto& item : *failed) engine.sink->emit(EngineEvent{EngineEvent::Outbox{std::move(item)}});
}

}  // namespace

void start_engine(const std::shared_ptr<Engine>& engine) {
    if (engine->started.exchange(true)) return;
    auto& db = *engine->store;
    // Rows of deleted accounts go first, so that an item of such an account left
    // "sending" is removed rather than reported. Both are clean-ups of rows no one
    // uses (no account names them; an undo older than its window is refused
    // anyway): when one fails, nothing of it is applied, the rows wait for the
    // next start, and start-up goes on.
    (void)store::purge_orphan_rows(db);
    (void)store::purge_undo_moves(db, engine->now_millis() - engine->timings.undo_purge_age_ms);
    fail_interrupted_sends(*engine);
    replay_pending_remote_jobs(*engine);
    if (auto accounts = store::load_accounts(db)) {
        for (const auto& a : *accounts) spawn_account_loop(engine, a.id);
    }
    engine->tasks.spawn(run_outbox_worker(engine), "outbox worker");
    engine->tasks.spawn(run_snooze_worker(engine), "snooze worker");
    engine->tasks.spawn(run_wake_watcher(engine), "wake watcher");
}

void spawn_account_loop(const std::shared_ptr<Engine>& engine, const std::string& account_id) {
    engine->tasks.spawn(engine->hooks.account_loop(engine, account_id),
                        "account loop " + account_id);
}

std::optional<std::int64_t> sleep_gap_seconds(std::int64_t previous, std::int64_t now,
                                              std::int64_t threshold_ms) {
    std::int64_t elapsed = now > previous ? now - previous : 0;
    if (elapsed <= threshold_ms) return std::nullopt;
    return elapsed / 1000;
}

void wake_snoozed_messages(Engine& engine) {
    auto& db = *engine.store;
    const std::int64_t now = engine.now_millis();
    auto due = store::load_due_snoozed_messages(db, now);
    if (!due || due->empty()) return;
    for (const auto& d : *due) {
        auto message = store::load_message(db, d.message_id);
        if (!message || !*message) continue;
        auto m = std::move(**message);
        m.summary.snooze_until.reset();
        m.summary.date = now;
        m.summary.seen = false;
        // A message that cannot be written stays snoozed and due, so the next pass
        // brings it back; the server's change below is queued for it either way.
        (void)store::upsert_message(db, m);
    }
    std::vector<model::StoredMessage> back;
    bool complete = true;
    for (const auto& d : *due) {
        auto message = store::load_message(db, d.message_id);
        if (!message) {
            complete = false;
            break;
        }
        if (*message) back.push_back(std::move(**message));
    }
    if (complete) {
        dispatch_remote_jobs(engine, std::move(back), RemoteOp{RemoteOp::Flag{false, "\\Seen"}},
                             std::nullopt, nullptr, std::nullopt);
    }
    // One Changed per account, accounts in the order first met, each with the
    // folders of its due messages in order.
    std::vector<EngineEvent::Changed> changed;
    for (const auto& d : *due) {
        auto it = std::find_if(changed.begin(), changed.end(),
                               [&](const auto& c) { return c.account_id == d.account_id; });
        if (it == changed.end()) it = changed.insert(changed.end(), {d.account_id, {}});
        it->folder_ids.push_back(d.folder_id);
    }
    for (auto& c : changed) engine.sink->emit(EngineEvent{std::move(c)});
}

runtime::awaitable<void> run_snooze_worker(std::shared_ptr<Engine> engine) {
    for (;;) {
        co_await sleep(engine->timings.snooze_tick);
        co_await run_store_call([&] { wake_snoozed_messages(*engine); });
    }
}

runtime::awaitable<void> run_wake_watcher(std::shared_ptr<Engine> engine) {
    std::int64_t previous = engine->monotonic->elapsed_millis();
    for (;;) {
        co_await sleep(engine->timings.wake_tick);
        const std::int64_t now = engine->monotonic->elapsed_millis();
        auto gap = sleep_gap_seconds(previous, now, engine->timings.wake_sleep_gap_ms);
        previous = now;
        if (!gap) continue;
        engine_log()->info("检测到电脑刚从睡眠中唤醒（停了约 {} 秒），立即收取全部账号", *gap);
        co_await run_store_call([&] { request_sync_now(*engine, std::nullopt); });
    }
}

}  // namespace mail_core::engine
