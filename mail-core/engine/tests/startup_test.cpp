// Start-up recovery, the seams it hands work to, the outbox, snooze and wake
// workers, and shutdown.
#include "engine/core/startup.h"

#include <gmock/gmock.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "engine/core/remote_queue.h"
#include "engine/core/task_group.h"
#include "engine/drafts/outbox.h"
#include "engine/tests/account_fixture.h"
#include "engine/tests/engine_fixture.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/outbox.h"
#include "store/pending_remote.h"
#include "store/undo.h"

namespace mail_core::engine::testing {
namespace {

// Adds nothing to EngineTest; the clock, sink, hooks and runtime used below are inherited.
class StartupTest : public EngineTest {};

// The account id goes into the draft alone, so callers pass the account again when they store the
// item. The last field is the error text, empty at first.
model::OutboxItem outbox_item(const std::string& id, const std::string& account_id,
                              model::OutboxStatus status, std::int64_t send_at) {
    return model::OutboxItem{id, draft(account_id), send_at, status, std::nullopt};
}

model::PendingRemoteMessage pending(const model::StoredMessage& m) {
    return {m.uid, m.summary, m.extra};
}

TEST_F(StartupTest, RecoveryRepairsWhatAnEarlierRunLeft) {
    // The rows are written straight into the store before start_engine runs, so recovery meets
    // them as leftovers.
    auto engine = open_or_die();
    auto& db = *engine->store;
    const std::int64_t now = clock->now_millis();
    // Account "a" exists; "gone" was deleted but left rows behind.
    ok(store::upsert_account(db, account("a")));
    auto disabled = account("off");
    disabled.enabled = false;
    ok(store::upsert_account(db, disabled));
    // Both accounts get the same rows. The sole difference is that "gone" has no account row, so
    // that absence must be what gets its folder, message and draft removed.
    for (const char* acc : {"a", "gone"}) {
        ok(store::upsert_folder(db, folder(acc, "INBOX", model::FolderRole::inbox)));
        ok(store::upsert_message(db, message(std::string(acc) + ":INBOX", acc, 7)));
        ok(store::upsert_draft(db, std::string("d-") + acc, acc, draft(acc), std::nullopt,
                               std::nullopt, 1));
    }
    ok(store::upsert_outbox_item(db, "a",
                                 outbox_item("o-sending", "a", model::OutboxStatus::sending, 1)));
    // Already failed before the start, so it must not be announced again. The check for exactly
    // one Outbox event further down covers this.
    ok(store::upsert_outbox_item(db, "a",
                                 outbox_item("o-failed", "a", model::OutboxStatus::failed, 1)));
    // Due in an hour (3,600,000 ms), so the outbox worker that start_engine launches leaves it
    // alone while the test checks that it is still pending.
    ok(store::upsert_outbox_item(
        db, "a", outbox_item("o-pending", "a", model::OutboxStatus::pending, now + 3'600'000)));
    // Also interrupted while sending, but it has no account. It must be removed without a failure
    // event, or the event count would be two.
    ok(store::upsert_outbox_item(db, "gone",
                                 outbox_item("o-gone", "gone", model::OutboxStatus::sending, 1)));
    store::UndoMove move{"a:INBOX|7", "a", "a:INBOX", "a:Archive", std::nullopt};
    ok(store::insert_undo_moves(db, "stays", {move}, now - 600'000));
    ok(store::insert_undo_moves(db, "goes", {move}, now - 600'001));
    auto m = message("a:INBOX", "a", 7);
    // The keys stand in a different order from job-bad below, and the fallback "Junk" is expected
    // to come back as the junk role.
    ok(store::insert_pending_remote_job(db, "job-1", "a", R"({"fallback":"Junk","kind":"role"})",
                                        {pending(m)}, now));
    ok(store::insert_pending_remote_job(db, "job-gone", "gone", R"({"kind":"expunge"})",
                                        {pending(m)}, now));
    // Same kind as job-1, but "Archive" is not a usable fallback here, though it is fine as a path
    // in job-2. Placed between two good jobs, it also shows that an unusable row does not stop the
    // ones after it.
    ok(store::insert_pending_remote_job(
        db, "job-bad", "a", R"({"kind":"role","fallback":"Archive"})", {pending(m)}, now));
    ok(store::insert_pending_remote_job(db, "job-2", "a", R"({"kind":"path","path":"Archive"})",
                                        {pending(m)}, now));

    start_engine(engine);
    start_engine(engine);  // the second start does nothing

    // Rows of the deleted account are gone, those of "a" stay.
    auto present = [&](auto r) {
        // A failed load is reported here and then counts as absent, so the EXPECT_FALSE checks
        // below cannot pass quietly on a store error.
        EXPECT_TRUE(r.has_value());
        return r && r->has_value();
    };
    EXPECT_TRUE(present(store::load_folder(db, "a:INBOX")));
    EXPECT_TRUE(present(store::load_message(db, "a:INBOX|7")));
    EXPECT_TRUE(present(store::load_draft(db, "d-a")));
    EXPECT_FALSE(present(store::load_folder(db, "gone:INBOX")));
    EXPECT_FALSE(present(store::load_message(db, "gone:INBOX|7")));
    EXPECT_FALSE(present(store::load_draft(db, "d-gone")));
    EXPECT_FALSE(present(store::load_outbox_item(db, "o-gone")));

    // Undo records: exactly ten minutes old stays, one millisecond more goes.
    auto stays = store::load_undo_moves(db, "stays", 0);
    auto goes = store::load_undo_moves(db, "goes", 0);
    ok(stays);
    ok(goes);
    EXPECT_EQ(stays->size(), 1u);
    EXPECT_TRUE(goes->empty());

    // The interrupted send is failed and announced; the others are untouched.
    auto failed = store::load_outbox_item(db, "o-sending");
    ok(failed);
    ASSERT_TRUE(failed->has_value());
    EXPECT_EQ((*failed)->status, model::OutboxStatus::failed);
    EXPECT_EQ((*failed)->error, std::string(store::kInterruptedSendError));
    auto outbox_events = sink->of<EngineEvent::Outbox>();
    ASSERT_EQ(outbox_events.size(), 1u);
    // The event must equal the reloaded row in full, so it has to carry the new status and error
    // text, not the item as it was before the repair.
    EXPECT_EQ(outbox_events[0].item, **failed);
    auto untouched = store::load_outbox_item(db, "o-pending");
    ok(untouched);
    EXPECT_EQ((*untouched)->status, model::OutboxStatus::pending);

    // One loop per stored account, the disabled one included, started once.
    ASSERT_TRUE(
        hooks->wait_until([&] { return hooks->loops.size() == 2 && hooks->jobs.size() == 2; }));
    {
        // Guards the direct reads of loops and jobs; the block ends before the store is read
        // again.
        std::lock_guard lock(hooks->mutex);
        // The loops run side by side, so they may record themselves in any order.
        EXPECT_THAT(hooks->loops, ::testing::UnorderedElementsAre("a", "off"));
        // The usable jobs reach the account's worker in the order written.
        EXPECT_EQ(hooks->jobs[0].job_id, "job-1");
        EXPECT_EQ(
            hooks->jobs[0].op,
            (RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Role{model::FolderRole::junk}}}}));
        // The stored row holds just the account and the messages. The map is rebuilt from them:
        // account "a" with a message in a:INBOX gives {"a": ["a:INBOX"]}.
        EXPECT_EQ(hooks->jobs[0].changed_folders,
                  (std::map<std::string, std::vector<std::string>>{{"a", {"a:INBOX"}}}));
        ASSERT_EQ(hooks->jobs[0].messages.size(), 1u);
        EXPECT_EQ(hooks->jobs[0].messages[0].summary, m.summary);
        EXPECT_EQ(hooks->jobs[1].job_id, "job-2");
        EXPECT_EQ(hooks->jobs[1].op,
                  (RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Path{"Archive"}}}}));
    }
    // Jobs that cannot run are deleted; the queued ones keep their rows.
    auto rows = store::load_pending_remote_rows(db);
    ok(rows);
    std::vector<std::string> left;
    for (const auto& j : *rows) left.push_back(j.job_id);
    EXPECT_EQ(left, (std::vector<std::string>{"job-1", "job-2"}));
    // Three workers and two loops and one remote worker run.
    EXPECT_EQ(engine->tasks.running(), 6u);
}

TEST_F(StartupTest, SnoozedMessagesComeBackUnreadWithOneChangedPerAccount) {
    auto engine = open_or_die();
    auto& db = *engine->store;
    // The test clock moves when told to, so the worker reads this same value and the exact
    // comparisons below hold.
    const std::int64_t now = clock->now_millis();
    ok(store::upsert_account(db, account("a")));
    ok(store::upsert_account(db, account("b")));
    ok(store::upsert_folder(db, folder("a", "INBOX", model::FolderRole::inbox)));
    ok(store::upsert_folder(db, folder("b", "INBOX", model::FolderRole::inbox)));
    auto due_a = message("a:INBOX", "a", 1);
    due_a.summary.snooze_until = now;  // due at exactly this millisecond
    auto due_b = message("b:INBOX", "b", 2);
    due_b.summary.snooze_until = now - 5;
    auto later = message("a:INBOX", "a", 3);
    // One millisecond short of due. As the clock stands still, this message must stay snoozed for
    // the whole test.
    later.summary.snooze_until = now + 1;
    for (const auto& m : {due_a, due_b, later}) ok(store::upsert_message(db, m));

    start_engine(engine);
    // The assertion ends the test if fewer than two events arrive, which keeps the indexing of
    // changed[0] and changed[1] valid.
    ASSERT_TRUE(sink->wait_until([](const auto& events) {
        int changed = 0;
        for (const auto& e : events)
            changed += std::holds_alternative<EngineEvent::Changed>(e.value);
        return changed >= 2;
    }));
    auto changed = sink->of<EngineEvent::Changed>();
    // Account "a" is expected first although the message in "b" fell due 5 ms earlier, so the
    // order does not follow the due times.
    EXPECT_EQ(changed[0], (EngineEvent::Changed{"a", {"a:INBOX"}}));
    EXPECT_EQ(changed[1], (EngineEvent::Changed{"b", {"b:INBOX"}}));

    for (const auto* m : {&due_a, &due_b}) {
        auto back = store::load_message(db, m->summary.id);
        ok(back);
        ASSERT_TRUE(back->has_value());
        EXPECT_FALSE((*back)->summary.seen);
        EXPECT_EQ((*back)->summary.snooze_until, std::nullopt);
        // The date becomes the time of waking, not the time it was due: due_b was set for now - 5
        // and still gets now.
        EXPECT_EQ((*back)->summary.date, now);
    }
    auto still = store::load_message(db, later.summary.id);
    ok(still);
    EXPECT_EQ((*still)->summary.snooze_until, now + 1);

    // The server side: one job per account removing \Seen, not persisted.
    ASSERT_TRUE(hooks->wait_until([&] { return hooks->jobs.size() >= 2; }));
    std::lock_guard lock(hooks->mutex);
    for (const auto& job : hooks->jobs) {
        // False means the flag is taken off. The doubled backslash is C++ escaping for a single
        // one.
        EXPECT_EQ(job.op, (RemoteOp{RemoteOp::Flag{false, "\\Seen"}}));
        EXPECT_EQ(job.job_id, std::nullopt);
        // Unlike the recovered move jobs, these name no changed folders; the local change was
        // announced by the Changed events above.
        EXPECT_TRUE(job.changed_folders.empty());
        ASSERT_EQ(job.messages.size(), 1u);
        // The job carries the message as it is after the local update, already unread.
        EXPECT_FALSE(job.messages[0].summary.seen);
    }
}

TEST(SleepGap, OnlyGapsLongerThanTheThresholdCount) {
    struct Case {
        std::int64_t previous, now;
        std::optional<std::int64_t> seconds;
    };
    // The gap must exceed 25,000 ms, so exactly 25,000 gives nothing. Seconds are cut to whole
    // ones: 25,001 ms gives 25, and 27,000 - 1,000 = 26,000 ms gives 26. A reading that runs
    // backwards, 50,000 to 10,000, gives nothing.
    for (const auto& c : std::vector<Case>{{0, 24'000, std::nullopt},
                                           {0, 25'000, std::nullopt},
                                           {0, 25'001, 25},
                                           {1000, 27'000, 26},
                                           {50'000, 10'000, std::nullopt}}) {
        EXPECT_EQ(sleep_gap_seconds(c.previous, c.now, 25'000), c.seconds)
            << c.previous << " → " << c.now;
    }
}

TEST_F(StartupTest, WakeWatcherWakesEveryAccountAfterAGap) {
    auto engine = open_or_die();
    ok(store::upsert_account(*engine->store, account("a")));
    ok(store::upsert_account(*engine->store, account("b")));
    // Loops that never wait, so the wake-ups stay as permits to look at.
    auto o = options();
    o.hooks.account_loop = [](std::shared_ptr<Engine>, std::string) -> runtime::awaitable<void> {
        co_return;
    };
    // The hooks are handed over when an engine is opened, so a second one is needed. The accounts
    // stored through the first are still there for it.
    close(engine);
    engine = open_or_die(std::move(o));
    start_engine(engine);
    // The wall clock jumping is no sleep: the watcher reads the monotonic clock.
    clock->advance(3'600'000);
    // Real time, which gives the watcher a chance to react wrongly before the check that no permit
    // is there.
    runtime.block_on(runtime::sleep_for(50ms));
    EXPECT_FALSE(account_wakeup(*engine, "a").try_take());

    monotonic->advance(26'000);
    // Ten seconds is an upper limit, not a delay. Both accounts are checked because each has its
    // own wake-up.
    EXPECT_TRUE(runtime.block_on(account_wakeup(*engine, "a").wait_for(10s)));
    EXPECT_TRUE(runtime.block_on(account_wakeup(*engine, "b").wait_for(10s)));
}

TEST_F(StartupTest, OutboxWorkerSendsDueItemsThroughTheSender) {
    auto o = options();
    // Shared ownership lets the hook, which moves into the engine, and the test use the same list.
    auto sent = std::make_shared<std::vector<std::string>>();
    auto sent_mutex = std::make_shared<std::mutex>();
    o.hooks.send_outbox_item = [sent, sent_mutex](
                                   std::shared_ptr<Engine>,
                                   model::Draft d) -> runtime::awaitable<Result<void>> {
        // There is no co_await before the co_return, so the lock is not held across a suspension.
        std::lock_guard lock(*sent_mutex);
        sent->push_back(d.subject);
        // The failure comes back as a Result, and its text must reach the stored item unchanged.
        if (d.subject == "bad") co_return fail(ErrorKind::other, "SMTP 错误：550");
        co_return Result<void>{};
    };
    auto engine = open_or_die(std::move(o));
    auto& db = *engine->store;
    const std::int64_t now = clock->now_millis();
    // The sender receives a draft without the item id, so the subject is what tells the items
    // apart.
    auto item = [&](std::string id, std::string subject, std::int64_t at, model::OutboxStatus st) {
        auto i = outbox_item(id, "a", st, at);
        i.draft.subject = subject;
        ok(store::upsert_outbox_item(db, "a", i));
    };
    // Items 1 (10 ms overdue) and 2 (due exactly now) should go out. Item 3 is 1 ms early, and
    // item 4 is overdue but already failed, so it is not retried.
    item("1", "first", now - 10, model::OutboxStatus::pending);
    item("2", "bad", now, model::OutboxStatus::pending);
    item("3", "later", now + 1, model::OutboxStatus::pending);
    item("4", "failed", now - 20, model::OutboxStatus::failed);

    // Runs a single pass without start_engine, so no background worker competes for the items and
    // the results are final once block_on returns.
    runtime.block_on(run_outbox_pass(engine));
    EXPECT_EQ(*sent, (std::vector<std::string>{"first", "bad"}));
    auto first = store::load_outbox_item(db, "1");
    ok(first);
    // A sent item leaves the store, while a failed one stays with its error.
    EXPECT_FALSE(first->has_value());
    auto bad = store::load_outbox_item(db, "2");
    ok(bad);
    EXPECT_EQ((*bad)->status, model::OutboxStatus::failed);
    EXPECT_EQ((*bad)->error, "SMTP 错误：550");
    std::vector<std::pair<std::string, model::OutboxStatus>> seen;
    for (const auto& e : sink->of<EngineEvent::Outbox>())
        seen.emplace_back(e.item.id, e.item.status);
    using S = model::OutboxStatus;
    // Item 2 starts after item 1 has finished, so the pass handles them one at a time. The sent
    // event still carries item 1, whose row is gone by the end.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, S>>{
                        {"1", S::sending}, {"1", S::sent}, {"2", S::sending}, {"2", S::failed}}));
}

TEST_F(StartupTest, ShutdownStopsEveryTask) {
    // The engine's own hooks: the waiting loop and remote worker.
    auto o = options();
    o.hooks = {};
    auto engine = open_or_die(std::move(o));
    ok(store::upsert_account(*engine->store, account("a")));
    start_engine(engine);
    dispatch_remote_jobs(*engine, {message("a:INBOX", "a", 1)},
                         RemoteOp{RemoteOp::Flag{true, "\\Flagged"}}, std::nullopt, nullptr,
                         std::nullopt);
    // Waits for the job to be done, so the remote worker is certain to have been started before
    // the tasks are counted.
    runtime.block_on(await_remote_queue_idle(*engine, "a"));
    // The same three workers as in the recovery test, plus one account loop and one remote worker.
    EXPECT_EQ(engine->tasks.running(), 5u);
    EXPECT_TRUE(shutdown_engine(*engine, 10s));
    EXPECT_EQ(engine->tasks.running(), 0u);
    // Nothing starts after the shutdown.
    EXPECT_FALSE(engine->tasks.spawn([]() -> runtime::awaitable<void> { co_return; }(), "late"));
}

// An hour's wait, which the shutdown cuts short.
runtime::awaitable<void> wait_an_hour() {
    co_await runtime::sleep_for(std::chrono::hours(1));
}

runtime::awaitable<void> wait_for_either() {
    using namespace boost::asio::experimental::awaitable_operators;
    // The operator runs both waits side by side and cancels the loser. If both end with an
    // exception, Asio throws multiple_exceptions instead of the original error, so a stop here can
    // look different from a stop in a plain wait.
    co_await (wait_an_hour() || wait_an_hour());
}

TEST_F(StartupTest, TaskStoppedWhileWaitingForEitherOfTwoLogsNoFailure) {
    // Declared before the group, so it is destroyed after it and still captures whatever the group
    // logs while ending.
    LogCapture log;
    TaskGroup group(runtime.get_executor());
    ASSERT_TRUE(group.spawn(wait_for_either(), "either"));
    // A plain wait next to the combined one, so both forms of stopping are covered.
    ASSERT_TRUE(group.spawn(wait_an_hour(), "one"));
    EXPECT_TRUE(group.shutdown(10s));
    // The text searched for means "background task failed"; a task stopped by shutdown must not be
    // logged that way.
    EXPECT_EQ(log.count("后台任务失败"), 0u) << log.text();
}

}  // namespace
}  // namespace mail_core::engine::testing
