// Account sync against Dovecot (changed between rounds through a direct
// session and doveadm), through a proxy that cuts connections, and against
// scripted servers for answers Dovecot never gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include "account_fixture.h"
#include "engine/core/errors.h"
#include "engine/core/remote_queue.h"
#include "engine/core/remote_run.h"
#include "engine/organising/archive.h"
#include "engine/organising/message_ops.h"
#include "engine/sync/fetch_plan.h"
#include "engine/sync/folder_sync.h"
#include "engine/sync/inbox_watch.h"
#include "engine/sync/sync_loop.h"
#include "engine/sync/sync_round.h"
#include "engine_fixture.h"
#include "fixture/cutting_proxy.h"
#include "fixture/mail_server.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "imap/tests/scripted_server.h"
#include "imap/tests/test_support.h"
#include "store/block_list.h"
#include "store/kv.h"
#include "store/rules.h"
#include "store/sqlite.h"

extern char** environ;

namespace mail_core::engine::testing {
namespace {

using orvanta::testing::CuttingProxy;
using orvanta::testing::MailServer;
using orvanta::testing::MailServerOptions;
using orvanta::testing::MailUser;
namespace script = imap::testing;

// One user per test, so no test sees another's mail.
MailServer& server(bool without_idle = false) {
    auto options = [](bool limited) {
        MailServerOptions o;
        for (int i = 0; i < 11; ++i)
            o.users.push_back({"u" + std::to_string(i) + "@example.test", "pw", "tok"});
        o.hide_idle_move_uidplus = limited;
        o.smtp = false;
        return o;
    };
    if (without_idle) {
        static MailServer limited(options(true));
        return limited;
    }
    static MailServer s(options(false));
    return s;
}

std::string raw(const std::string& mid, const std::string& subject,
                const std::string& from = "bob@example.org") {
    return "From: " + from + "\r\nTo: u@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           mid +
           ">\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain\r\n\r\nbody of " +
           subject + "\r\n";
}

class SyncTest : public EngineTest {
  protected:
    // Whether `pred` holds within ten seconds, polled every 25 ms.
    static bool eventually(const std::function<bool()>& pred) {
        for (int i = 0; i < 400 && !pred(); ++i) std::this_thread::sleep_for(25ms);
        return pred();
    }
    void open_for(const std::string& user, bool without_idle = false,
                  std::optional<std::uint16_t> port = std::nullopt, Duration imap_limit = 10s) {
        user_ = user;
        limited_ = without_idle;
        auto o = options();
        o.hooks.account_loop = nullptr;
        if (worker_gate) {
            // The real worker, once the test lets it start.
            o.hooks.remote_worker =
                [gate = *worker_gate](
                    std::shared_ptr<Engine> e,
                    std::shared_ptr<RemoteQueue> queue) -> runtime::awaitable<void> {
                co_await gate.wait();
                co_await run_remote_worker(std::move(e), std::move(queue));
            };
        }
        o.timings.imap = imap::testing::fast_timings(imap_limit);
        o.timings.inbox_watch = 20s;
        o.timings.watch_slice = 1s;
        o.timings.round_wake_grace = 200ms;
        engine = open_or_die(std::move(o));
        auto a = account("a");
        a.email = user;
        a.username = user;
        a.imap = {"127.0.0.1", port.value_or(server(without_idle).imap_port()),
                  model::Security::none};
        ok(store::upsert_account(*engine->store, a));
        ok(secrets->set_password("a", "pw"));
    }

    imap::ImapSession direct() {
        auto r = runtime.block_on(imap::imap_connect_with_password(
            {"127.0.0.1", server(limited_).imap_port(), model::Security::none}, user_, "pw",
            imap::testing::test_options(10s)));
        if (!r) throw std::runtime_error(r.error().text);
        return std::move(*r);
    }

    void append(imap::ImapSession& s, const std::string& path, const std::vector<std::string>& mids,
                const std::string& from = "bob@example.org") {
        for (const auto& mid : mids) {
            auto r =
                runtime.block_on(imap::append_message(s, path, std::nullopt, raw(mid, mid, from)));
            ASSERT_TRUE(r) << r.error();
        }
    }

    Result<void> round() { return runtime.block_on(sync_account_round(engine, "a")); }

    std::vector<model::StoredMessage> stored(const std::string& path) {
        std::vector<model::StoredMessage> out;
        auto index = store::load_folder_uid_index(*engine->store, "a:" + path);
        EXPECT_TRUE(index) << index.error();
        for (const auto& e : *index) out.push_back(**store::load_message(*engine->store, e.id));
        return out;
    }
    std::set<std::uint32_t> stored_uids(const std::string& path) {
        std::set<std::uint32_t> out;
        for (const auto& m : stored(path)) out.insert(m.uid);
        return out;
    }
    std::set<std::uint32_t> server_uids(imap::ImapSession& s, const std::string& path) {
        EXPECT_TRUE(runtime.block_on(imap::select_mailbox(s, path)));
        auto uids = runtime.block_on(imap::search_all_uids(s)).value();
        return {uids.begin(), uids.end()};
    }
    std::optional<model::StoredMessage> by_mid(const std::string& path, const std::string& mid) {
        for (auto& m : stored(path))
            if (m.extra.message_id_header == "<" + mid + ">" || m.extra.message_id_header == mid)
                return m;
        return std::nullopt;
    }

    std::shared_ptr<Engine> engine;
    std::string user_;
    bool limited_ = false;
    // Set before open_for: the account's remote worker waits for it before it
    // runs the queued jobs. Unset, jobs are only recorded.
    std::optional<runtime::Notifier> worker_gate;
};

TEST_F(SyncTest, FirstSyncThenNewMailFlagsAndVanishedMail) {
    worker_gate.emplace();
    open_for("u0@example.test");
    auto s = direct();
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Work")));
    append(s, "INBOX", {"i1@x", "i2@x", "i3@x"});
    append(s, "Work", {"w1@x", "w2@x"});

    ok(round());
    EXPECT_EQ(stored("INBOX").size(), 3u);
    EXPECT_EQ(stored("Work").size(), 2u);
    auto folders = store::load_folders(*engine->store, "a").value();
    EXPECT_EQ(folders.front().path, "INBOX");
    EXPECT_EQ(store::load_account(*engine->store, "a").value()->status, model::AccountStatus::ok);
    EXPECT_TRUE(sink->of<EngineEvent::NewMail>().empty()) << "a first sync raises no NewMail";
    auto changed = sink->of<EngineEvent::Changed>();
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back().folder_ids.size(), 2u);

    // On the server: one new message, i1 read, i2 expunged; locally i3 pinned.
    append(s, "INBOX", {"i4@x"});
    auto inbox = server_uids(s, "INBOX");
    std::vector<std::uint32_t> uids(inbox.begin(), inbox.end());
    ASSERT_TRUE(runtime.block_on(imap::uid_store_flags(s, {uids[0]}, "\\Seen", true)));
    ASSERT_TRUE(runtime.block_on(imap::uid_store_flags(s, {uids[1]}, "\\Deleted", true)));
    ASSERT_TRUE(runtime.block_on(imap::uid_expunge(s, {uids[1]})));
    auto pinned = *by_mid("INBOX", "i3@x");
    pinned.summary.pinned = true;
    ok(store::upsert_message(*engine->store, pinned));
    // Starred locally while the worker has not run the server's change yet.
    ok(runtime.block_on(set_flagged_flags(engine, {pinned.summary.id}, true)));
    ASSERT_TRUE(by_mid("INBOX", "i3@x")->summary.flagged);

    ok(round());
    EXPECT_EQ(stored_uids("INBOX"), server_uids(s, "INBOX"));
    EXPECT_TRUE(by_mid("INBOX", "i1@x")->summary.seen);
    EXPECT_FALSE(by_mid("INBOX", "i2@x"));
    EXPECT_TRUE(by_mid("INBOX", "i3@x")->summary.pinned);
    auto news = sink->of<EngineEvent::NewMail>();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].count, 1u);
    EXPECT_EQ(news[0].newest.subject, "i4@x");

    // Once the worker has run, the star is on the server and the next round
    // keeps it with the pin.
    worker_gate->notify();
    runtime.block_on(await_remote_queue_idle(*engine, "a"));
    ASSERT_TRUE(runtime.block_on(imap::select_mailbox(s, "INBOX")));
    auto flags = runtime.block_on(imap::fetch_flags(s, {pinned.uid}));
    ASSERT_TRUE(flags) << flags.error();
    ASSERT_EQ(flags->size(), 1u);
    EXPECT_TRUE(flags->front().second.flagged);

    // A folder renamed on the server: the old one is pruned, the new one synced.
    server().doveadm({"mailbox", "rename", "-u", user_, "Work", "Projects"});
    ok(round());
    EXPECT_FALSE(store::load_folder(*engine->store, "a:Work").value());
    EXPECT_EQ(stored("Projects").size(), 2u);
    EXPECT_TRUE(by_mid("INBOX", "i3@x")->summary.flagged);
    EXPECT_TRUE(by_mid("INBOX", "i3@x")->summary.pinned);
    runtime.block_on(imap::imap_logout(std::move(s)));
}

// A new UIDVALIDITY: the folder is fetched afresh and pins and snoozes follow
// the Message-ID, also when the first call after the reset is cut off.
TEST_F(SyncTest, NewUidValidityRefetchesAndKeepsPinsAndSnoozes) {
    CuttingProxy proxy(server().imap_port());
    open_for("u1@example.test", false, proxy.port());
    auto s = direct();
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Box")));
    append(s, "Box", {"b1@x", "b2@x"});
    ok(round());
    auto b1 = *by_mid("Box", "b1@x");
    b1.summary.pinned = true;
    b1.summary.snooze_until = 1'900'000'000'000;
    ok(store::upsert_message(*engine->store, b1));
    const auto before = store::load_folder(*engine->store, "a:Box").value()->uidvalidity;

    runtime.block_on(imap::imap_logout(std::move(s)));
    server().doveadm({"mailbox", "delete", "-u", user_, "Box"});
    s = direct();
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Box")));
    append(s, "Box", {"b1@x", "b3@x"});
    // The first call after the reset has cleared the folder's rows when its
    // fetch is cut; the next one still knows the marks.
    proxy.cut_after_marker("body of b1@x");
    EXPECT_FALSE(round());
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_TRUE(stored("Box").empty());
    EXPECT_EQ(store::load_folder(*engine->store, "a:Box").value()->uidvalidity, before);
    proxy.pass_through();
    ok(round());
    const auto after = store::load_folder(*engine->store, "a:Box").value()->uidvalidity;
    ASSERT_NE(before, after);
    EXPECT_EQ(stored_uids("Box"), server_uids(s, "Box"));
    auto again = by_mid("Box", "b1@x");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->summary.pinned);
    EXPECT_EQ(again->summary.snooze_until, 1'900'000'000'000);
    EXPECT_FALSE(by_mid("Box", "b2@x"));
    EXPECT_FALSE(by_mid("Box", "b3@x")->summary.pinned);
    // Once a call has completed, the kept marks are gone.
    EXPECT_EQ(store::kv_get(*engine->store, "reset_marks_v1:a:Box").value(), std::nullopt);
    runtime.block_on(imap::imap_logout(std::move(s)));
}

TEST_F(SyncTest, BackfillFetchesOlderMissingMailOnce) {
    open_for("u2@example.test");
    auto s = direct();
    std::vector<std::string> mids;
    for (int i = 0; i < 40; ++i) mids.push_back("old" + std::to_string(i) + "@x");
    append(s, "INBOX", mids);
    ok(round());
    ASSERT_EQ(stored("INBOX").size(), 40u);
    // Ten of the oldest rows lost locally (and one queued for a move elsewhere
    // with the same UID, which must not hide it here).
    auto rows = stored("INBOX");
    std::vector<std::string> lost;
    for (int i = 0; i < 10; ++i) lost.push_back(rows[i].summary.id);
    ok(store::delete_message_row(*engine->store, lost));
    auto other = message("a:Other", "a", rows[0].uid);
    ok(store::insert_pending_remote_job(*engine->store, "job", "a", R"({"kind":"expunge"})",
                                        {{other.uid, other.summary, other.extra}}, 1));

    ok(round());
    EXPECT_EQ(stored("INBOX").size(), 40u);
    EXPECT_TRUE(store::kv_get(*engine->store, store::backfill_key("a:INBOX")).value());
    runtime.block_on(imap::imap_logout(std::move(s)));
}

// A local Sent placeholder stays until a round has stored the server's copy
// of the same message, and goes with that round.
TEST_F(SyncTest, SentPlaceholderGoesWhenTheServerCopyIsSynced) {
    open_for("u9@example.test");
    auto s = direct();
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Sent")));
    append(s, "Sent", {"probe@x"});
    ok(round());
    auto sent = store::load_folder(*engine->store, "a:Sent").value();
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->folder.role, model::FolderRole::sent);
    // The placeholder carries the Message-ID the way synced rows store it.
    const bool bracketed =
        by_mid("Sent", "probe@x")->extra.message_id_header.value_or("").starts_with("<");
    auto p = message("a:Sent", "a", model::kPlaceholderUidBase + 7);
    p.extra.message_id_header = bracketed ? "<s1@x>" : "s1@x";
    ok(store::upsert_message(*engine->store, p));

    ok(round());
    EXPECT_TRUE(store::load_message(*engine->store, p.summary.id).value()) << "no copy yet";
    append(s, "Sent", {"s1@x"});
    ok(round());
    EXPECT_FALSE(store::load_message(*engine->store, p.summary.id).value());
    EXPECT_TRUE(by_mid("Sent", "s1@x"));
    runtime.block_on(imap::imap_logout(std::move(s)));
}

TEST_F(SyncTest, BlockListAndRulesActOnNewInboxMail) {
    open_for("u3@example.test");
    auto s = direct();
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Receipts")));
    append(s, "INBOX", {"first@x"});
    ok(round());

    ok(store::get_or_create_block_rule(*engine->store, "spam@bad.example", std::nullopt, 5));
    model::MailRule read_rule;
    read_rule.id = "r-read";
    read_rule.conditions.subject_contains = "note";
    read_rule.action.value = model::RuleAction::MarkRead{};
    ok(store::insert_rule(*engine->store, read_rule));
    model::MailRule move_rule;
    move_rule.id = "r-move";
    move_rule.conditions.subject_contains = "receipt";
    move_rule.action.value = model::RuleAction::Folder{"Receipts"};
    ok(store::insert_rule(*engine->store, move_rule));

    append(s, "INBOX", {"spam@x"}, "Spammer <spam@bad.example>");
    ok(runtime.block_on(imap::append_message(s, "INBOX", std::nullopt, raw("n@x", "a note"))));
    ok(runtime.block_on(
        imap::append_message(s, "INBOX", std::nullopt, raw("r@x", "your receipt"))));
    ok(round());

    EXPECT_FALSE(by_mid("INBOX", "spam@x"));
    EXPECT_FALSE(by_mid("INBOX", "r@x"));
    ASSERT_TRUE(by_mid("INBOX", "n@x"));
    EXPECT_TRUE(by_mid("INBOX", "n@x")->summary.seen);
    EXPECT_EQ(server_uids(s, "INBOX").size(), 2u);  // first@x and the note
    EXPECT_EQ(server_uids(s, "Trash").size(), 1u);
    EXPECT_EQ(server_uids(s, "Receipts").size(), 1u);
    auto blocked = sink->of<EngineEvent::Blocked>();
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].count, 1u);
    auto log = store::load_block_log(*engine->store, 10).value();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].dest_folder_id, "a:Trash");
    EXPECT_EQ(store::get_rule(*engine->store, "r-move").value()->hits, 1);
    EXPECT_TRUE(sink->of<EngineEvent::OpFailed>().empty());

    // A message marked read by a rule whose row cannot be written is fetched
    // again the next round, not passed over for good.
    auto sql = [&](std::string_view text) {
        ok(engine->store->with_connection([&](store::sql::Connection& c) { return c.exec(text); }));
    };
    sql("CREATE TEMP TRIGGER refuse_note BEFORE INSERT ON main.messages WHEN NEW.subject = 'a late "
        "note' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    ok(runtime.block_on(
        imap::append_message(s, "INBOX", std::nullopt, raw("late@x", "a late note"))));
    ok(round());
    EXPECT_FALSE(by_mid("INBOX", "late@x"));
    sql("DROP TRIGGER refuse_note");
    ok(round());
    ASSERT_TRUE(by_mid("INBOX", "late@x"));
    EXPECT_TRUE(by_mid("INBOX", "late@x")->summary.seen);
    runtime.block_on(imap::imap_logout(std::move(s)));
}

// New mail while the watch waits: pushed over IDLE, or seen by the SELECT
// after a sleep on a server without IDLE; stored, then NewMail.
TEST_F(SyncTest, InboxWatchStoresNewMailWithAndWithoutIdle) {
    for (bool without_idle : {false, true}) {
        SCOPED_TRACE(without_idle ? "without IDLE" : "with IDLE");
        CuttingProxy proxy(server(without_idle).imap_port());
        open_for(without_idle ? "u4@example.test" : "u5@example.test", without_idle, proxy.port());
        auto s = direct();
        append(s, "INBOX", {"seen@x"});
        ok(round());
        const auto news_before = sink->of<EngineEvent::NewMail>().size();
        auto account = store::load_account(*engine->store, "a").value().value();
        if (!without_idle) {
            // A start instant older than the watch's minute on the engine's
            // clock: the watch logs out right after its first SELECT.
            proxy.count_marker("+ idling");
            auto late = runtime.block_on(watch_inbox(engine, account, model::Password{"pw"},
                                                     monotonic->elapsed_millis() - 20'001));
            ASSERT_TRUE(late) << late.error();
            EXPECT_EQ(proxy.seen(), 0);
        }
        // Only the watch connects from now on: its first SELECT's answer is its
        // baseline, so the mail is delivered once that answer has passed.
        proxy.count_marker("Select completed");
        auto watch = std::async(std::launch::async, [&] {
            return runtime.block_on(
                watch_inbox(engine, account, model::Password{"pw"}, monotonic->elapsed_millis()));
        });
        for (int i = 0; i < 1000 && proxy.seen() == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(proxy.seen(), 1);
        server(without_idle).deliver(user_, raw("fresh@x", "fresh"));
        auto ended = watch.get();
        ASSERT_TRUE(ended) << ended.error();
        EXPECT_TRUE(by_mid("INBOX", "fresh@x"));
        auto news = sink->of<EngineEvent::NewMail>();
        ASSERT_EQ(news.size(), news_before + 1);
        EXPECT_EQ(news.back().newest.subject, "fresh");
        runtime.block_on(imap::imap_logout(std::move(s)));
        close(engine);
        std::filesystem::remove_all(dir.path() / "data");
    }
}

// A connection cut in the middle of the Inbox's header fetch, every time: each
// round logs in again and synchronises the other folders, but records the
// Inbox's failure, so the account shows the error instead of "ok" while the
// Inbox is never synced. Once the cuts stop, a round catches up.
TEST_F(SyncTest, CutMidFetchReconnectsAndRecordsTheFolderFailure) {
    CuttingProxy proxy(server().imap_port());
    open_for("u6@example.test", false, proxy.port());
    auto s = direct();
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Later")));
    append(s, "INBOX", {"cut1@x", "cut2@x"});
    append(s, "Later", {"l1@x"});
    proxy.cut_after_marker("body of cut1", 3);
    auto r = round();
    ASSERT_FALSE(r);
    const std::string failed = r.error().text;
    EXPECT_TRUE(failed.starts_with("部分文件夹同步失败：INBOX：IMAP ")) << failed;
    auto status = [&] { return store::load_account(*engine->store, "a").value().value(); };
    EXPECT_EQ(status().status, model::AccountStatus::error) << "recorded by the round itself";
    EXPECT_EQ(status().last_error, failed);
    EXPECT_EQ(stored("Later").size(), 1u);
    EXPECT_TRUE(stored("INBOX").empty());
    EXPECT_EQ(proxy.cuts(), 1);
    EXPECT_GE(proxy.accepted(), 2);

    // The loop's next round is cut the same way and the account shows it.
    ASSERT_TRUE(engine->tasks.spawn(run_account_loop(engine, "a"), "loop"));
    // The second cut comes after that round set "syncing"; it ends recording the error.
    ASSERT_TRUE(eventually(
        [&] { return proxy.cuts() == 2 && status().status == model::AccountStatus::error; }));
    EXPECT_EQ(status().last_error, failed);
    EXPECT_TRUE(stored("INBOX").empty());

    proxy.pass_through();
    account_wakeup(*engine, "a").notify();
    ASSERT_TRUE(eventually([&] { return status().status == model::AccountStatus::ok; }));
    EXPECT_EQ(status().last_error, std::nullopt);
    EXPECT_EQ(stored_uids("INBOX"), server_uids(s, "INBOX"));
    runtime.block_on(imap::imap_logout(std::move(s)));
}

// A round that fails records the account's error itself, whoever runs it (the
// command-line tool runs rounds without the loop): the account never stays
// "syncing" without its error.
TEST_F(SyncTest, AFailedRoundRecordsTheErrorItself) {
    for (bool no_password : {false, true}) {
        SCOPED_TRACE(no_password ? "no password" : "port closed");
        open_for("u9@example.test", false,
                 no_password ? std::nullopt : std::optional<std::uint16_t>(1));
        if (no_password) ok(secrets->delete_password("a"));
        auto r = round();
        ASSERT_FALSE(r);
        if (no_password) {
            EXPECT_EQ(r.error(), kNoPasswordText);
        }
        const auto a = store::load_account(*engine->store, "a").value().value();
        EXPECT_EQ(a.status, model::AccountStatus::error);
        EXPECT_EQ(a.last_error, r.error().text);
        const auto listed = sink->of<EngineEvent::Accounts>();
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(listed.back().accounts.at(0).status, model::AccountStatus::error);
        close(engine);
        std::filesystem::remove_all(dir.path() / "data");
    }
}

// A cut while a later batch is fetched: the turns received before it are
// stored with the sync state they moved, and nothing after them. The first turn
// takes one list of 25 alone; the second (two lists) and the third (the rest)
// are asked for together, so a cut in the third may also lose the second.
TEST_F(SyncTest, CutInALaterBatchKeepsTheBatchesBeforeIt) {
    CuttingProxy proxy(server().imap_port());
    open_for("u10@example.test", false, proxy.port());
    auto s = direct();
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Many")));
    std::vector<std::string> mids;
    for (int i = 1; i <= 90; ++i) mids.push_back("many" + std::to_string(i) + "@x");
    append(s, "Many", mids);
    // UID 80 is in the fourth list of 25, the third turn.
    proxy.cut_after_marker("body of many80@x", 3);
    EXPECT_FALSE(round());
    EXPECT_EQ(proxy.cuts(), 1);
    const auto kept = store::load_folder(*engine->store, "a:Many").value()->last_uid;
    EXPECT_TRUE(kept == kHeaderBatch || kept == 3 * kHeaderBatch) << kept;
    std::set<std::uint32_t> up_to_kept;
    for (std::uint32_t uid = 1; uid <= kept; ++uid) up_to_kept.insert(uid);
    EXPECT_EQ(stored_uids("Many"), up_to_kept);

    proxy.pass_through();
    ok(round());
    EXPECT_EQ(stored_uids("Many"), server_uids(s, "Many"));
    runtime.block_on(imap::imap_logout(std::move(s)));
}

// The loop: a wake-up stored before the first round makes a second round
// follow at once; new mail during the watch ends it and the next round runs;
// a disabled account waits; a deleted one ends the loop.
TEST_F(SyncTest, LoopRoundsWatchAndWakeUps) {
    LogCapture lines;
    open_for("u8@example.test");
    auto s = direct();
    append(s, "INBOX", {"loop1@x"});
    auto rounds = [&] { return lines.count("本轮同步结束"); };
    account_wakeup(*engine, "a").notify();
    ASSERT_TRUE(engine->tasks.spawn(run_account_loop(engine, "a"), "loop"));
    ASSERT_TRUE(eventually([&] { return rounds() >= 2; }));
    EXPECT_TRUE(by_mid("INBOX", "loop1@x"));

    // Once the watch idles (its baseline taken), new mail arrives.
    ASSERT_TRUE(eventually([&] {
        auto text = lines.text();
        return text.find(" IDLE", text.rfind("本轮同步结束")) != std::string::npos;
    }));
    server().deliver(user_, raw("loop2@x", "loop2"));
    ASSERT_TRUE(eventually([&] { return by_mid("INBOX", "loop2@x").has_value(); })) << lines.text();
    EXPECT_NE(lines.text().find("收件箱有变化"), std::string::npos);

    auto a = store::load_account(*engine->store, "a").value().value();
    a.enabled = false;
    ok(store::upsert_account(*engine->store, a));
    account_wakeup(*engine, "a").notify();
    std::this_thread::sleep_for(300ms);
    const auto settled = rounds();
    account_wakeup(*engine, "a").notify();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rounds(), settled) << "a disabled account runs no round";

    ok(store::delete_account_rows(*engine->store, "a"));
    account_wakeup(*engine, "a").notify();
    EXPECT_TRUE(eventually([&] { return engine->tasks.running() == 0; }));
    runtime.block_on(imap::imap_logout(std::move(s)));
}

// Wake-ups during a round are timed on the engine's monotonic clock (a manual
// one here, so the real time the stalled round takes does not count): within
// the grace period a wake-up lets the round go on; once the clock has passed
// it, a wake-up abandons the stuck round, with the seconds of that clock in the
// warning, and a new round starts at once.
TEST_F(SyncTest, WakeUpAbandonsAStuckRoundByTheEngineClock) {
    LogCapture lines;
    CuttingProxy proxy(server().imap_port());
    proxy.stall(true);
    open_for("u9@example.test", false, proxy.port());
    ASSERT_TRUE(engine->tasks.spawn(run_account_loop(engine, "a"), "loop"));
    ASSERT_TRUE(eventually([&] { return proxy.accepted() >= 1; }));
    account_wakeup(*engine, "a").notify();
    monotonic->advance(9'000);
    account_wakeup(*engine, "a").notify();
    ASSERT_TRUE(eventually([&] { return lines.count("按立即收取重新开始") > 0; }));
    EXPECT_NE(lines.text().find("本轮同步已进行 9 秒，按立即收取重新开始"), std::string::npos)
        << lines.text();
    EXPECT_EQ(lines.count("按立即收取重新开始"), 1u);
    proxy.stall(false);
    EXPECT_TRUE(eventually([&] { return lines.count("本轮同步结束") > 0; }));
    EXPECT_GE(proxy.accepted(), 2);
}

TEST(SyncRulesTest, ReconnectsOnTheKindOfTheFolderError) {
    struct Case {
        Error error;
        bool reconnect;
    } cases[] = {
        {imap::response_timeout_error(), true},
        {imap::imap_error(Error(ErrorKind::connection_lost, "connection reset")), true},
        {imap::imap_error(Error("NO [NONEXISTENT] no such mailbox")), true},
        {imap::imap_error(
             Error(ErrorKind::already_exists, "NO [ALREADYEXISTS] taken", "ALREADYEXISTS")),
         true},
        {imap::imap_error(Error(ErrorKind::messages_gone, "NO Mails not exist!")), true},
        {Error(ErrorKind::connection_lost, "IMAP 连接已关闭"), true},
        {Error(ErrorKind::database, "本地数据库错误：disk I/O error"), false},
        // The words of a text never decide.
        {Error("服务器响应超时，连接断开，IMAP 错误"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round_should_reconnect(c.error), c.reconnect) << c.error.text;
}

// The opening of a scripted session (tags A1, A2), then `rest`.
std::vector<script::Step> scripted(std::vector<script::Step> rest) {
    std::vector<script::Step> s = {script::send("* OK ready"),
                                   script::read_line(),
                                   script::send("A1 OK"),
                                   script::read_line(),
                                   script::send("* CAPABILITY IMAP4rev1"),
                                   script::send("A2 OK")};
    s.insert(s.end(), rest.begin(), rest.end());
    s.push_back(script::stall());
    return s;
}

class ScriptedSyncTest : public SyncTest {
  protected:
    // Stored: INBOX with UIDs 1 and 2 (UIDVALIDITY 5), and Work.
    void seed() {
        auto inbox = folder("a", "INBOX", model::FolderRole::inbox);
        inbox.uidvalidity = 5;
        inbox.last_uid = 2;
        ok(store::upsert_folder(*engine->store, inbox));
        ok(store::upsert_folder(*engine->store, folder("a", "Work", model::FolderRole::other)));
        for (std::uint32_t uid : {1u, 2u})
            ok(store::upsert_message(*engine->store, message("a:INBOX", "a", uid)));
        ok(store::kv_set(*engine->store, store::backfill_key("a:INBOX"), "1"));
    }
};

// A listing that is empty or has no Inbox ends the round and prunes nothing.
TEST_F(ScriptedSyncTest, ListingWithoutInboxPrunesNothing) {
    for (std::string answer : {std::string(), std::string("* LIST () \"/\" \"Work\"")}) {
        SCOPED_TRACE(answer);
        std::vector<script::Step> list = {script::read_line()};
        if (!answer.empty()) list.push_back(script::send(answer));
        list.push_back(script::send("A3 OK"));
        script::ScriptedServer srv(scripted(list));
        open_for("x@example.test", false, srv.port());
        seed();
        auto r = round();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kNoInboxListedText);
        EXPECT_EQ(store::load_folders(*engine->store, "a").value().size(), 2u);
        EXPECT_EQ(stored("INBOX").size(), 2u);
        close(engine);
        std::filesystem::remove_all(dir.path() / "data");
    }
}

// A SELECT whose answer never comes: the folder fails with the time-out
// text, the round tries to log in again (the scripted server takes one
// connection only) and ends with the folder's failure.
TEST_F(ScriptedSyncTest, StalledAnswerHitsTheTimeLimitAndReconnects) {
    script::ScriptedServer srv(scripted({
        script::read_line(),  // LIST
        script::send("* LIST () \"/\" \"INBOX\""), script::send("A3 OK"),
        script::read_line(),  // SELECT, never answered
    }));
    open_for("x@example.test", false, srv.port(), 300ms);
    auto r = round();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "部分文件夹同步失败：INBOX：服务器响应超时，网络可能已断开，请稍后重试");
}

// The server drops the connection during a step whose failure is only logged
// (the Inbox's check by position): the next command answers "IMAP 连接已关闭",
// which counts as a lost connection, so the round tries to log in again instead
// of failing every other folder on the dead session (the scripted server takes
// one connection only, so that try fails and ends the round).
TEST_F(ScriptedSyncTest, ClosedSessionCountsAsALostConnection) {
    LogCapture lines;
    script::ScriptedServer srv(scripted({
        script::read_line(),  // LIST
        script::send("* LIST () \"/\" \"INBOX\""),
        script::send("* LIST () \"/\" \"Work\""),
        script::send("A3 OK"),
        script::read_line(),  // SELECT
        script::send("* 2 EXISTS"),
        script::send("* OK [UIDVALIDITY 5] v"),
        script::send("* OK [UIDNEXT 3] n"),
        script::send("A4 OK [READ-WRITE] done"),
        script::read_line(),  // FETCH 1:2 (UID)
        script::close(),
    }));
    open_for("x@example.test", false, srv.port(), 500ms);
    seed();
    auto r = round();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "部分文件夹同步失败：INBOX：IMAP 连接已关闭");
    EXPECT_NE(lines.text().find("重新连接失败"), std::string::npos) << lines.text();
    EXPECT_EQ(stored("INBOX").size(), 2u);
}

// A SELECT that reports messages and a UID SEARCH ALL that lists none: the
// folder fails and its stored messages stay.
TEST_F(ScriptedSyncTest, EmptySearchOfAFullFolderDeletesNothing) {
    script::ScriptedServer srv(scripted({
        script::read_line(),  // SELECT
        script::send("* 2 EXISTS"),
        script::send("* OK [UIDVALIDITY 5] v"),
        script::send("* OK [UIDNEXT 3] n"),
        script::send("A3 OK [READ-WRITE] done"),
        script::read_line(),  // FETCH 1:2 (UID)
        script::send("* 1 FETCH (UID 1)"),
        script::send("* 2 FETCH (UID 2)"),
        script::send("A4 OK"),
        script::read_line(),  // UID FETCH 3:*
        script::send("A5 OK"),
        script::read_line(),  // UID SEARCH ALL
        script::send("* SEARCH"),
        script::send("A6 OK"),
    }));
    open_for("x@example.test", false, srv.port());
    seed();
    auto session = runtime.block_on(
        imap::imap_connect_with_password({"127.0.0.1", srv.port(), model::Security::none}, "x",
                                         "pw", imap::testing::test_options(10s)));
    ASSERT_TRUE(session) << session.error();
    imap::ListedMailbox inbox{"INBOX", "INBOX", {}, true, model::FolderRole::inbox};
    std::vector<std::string> changed;
    auto r = runtime.block_on(sync_folder(engine, *session, "a", inbox, changed, {"INBOX"},
                                          {{model::FolderRole::inbox, "INBOX"}}));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("UID SEARCH ALL"), std::string::npos) << r.error();
    EXPECT_EQ(stored("INBOX").size(), 2u);
    EXPECT_TRUE(changed.empty());
}

// A server that refuses a move because the messages are gone (without a
// response code, in its own words): the chunk goes again message by message,
// the one it moves is applied, the one it refuses again is skipped. Any other
// refusal fails the folder with its text and moves nothing.
TEST_F(ScriptedSyncTest, AMoveRefusedForGoneMessagesGoesOneByOne) {
    struct Case {
        std::string answer;
        std::set<std::uint32_t> applied, skipped;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"A4 NO Mails not exist!", {1}, {2}, std::nullopt},
        {"A4 NO [TRYCREATE] Mailbox doesn't exist",
         {},
         {},
         "IMAP 错误：NO [TRYCREATE] Mailbox doesn't exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::vector<script::Step> steps = {
            script::send("* OK ready"),
            script::read_line(),  // LOGIN
            script::send("A1 OK"),
            script::expect("A2 CAPABILITY"),
            script::send("* CAPABILITY IMAP4rev1 MOVE"),
            script::send("A2 OK"),
            script::expect(R"(A3 SELECT "INBOX")"),
            script::send("* OK [UIDVALIDITY 5] v"),
            script::send("A3 OK [READ-WRITE] done"),
            script::expect(R"(A4 UID MOVE 1,2 "Archive")"),
            script::send(c.answer),
        };
        if (!c.error) {
            for (auto step :
                 {script::expect(R"(A5 UID MOVE 1 "Archive")"),
                  script::send("* OK [COPYUID 7 1 9] moved"), script::send("* 1 EXPUNGE"),
                  script::send("A5 OK done"), script::expect(R"(A6 UID MOVE 2 "Archive")"),
                  script::send("A6 NO Mails not exist!")})
                steps.push_back(step);
        }
        const int logout = c.error ? 5 : 7;
        steps.push_back(script::expect(fmt::format("A{} LOGOUT", logout)));
        steps.push_back(script::send(fmt::format("A{} OK", logout)));
        steps.push_back(script::stall());
        script::ScriptedServer srv(steps);
        open_for("x@example.test", false, srv.port());
        seed();
        RemoteJob::Run job{stored("INBOX"),
                           std::nullopt,
                           RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Path{"Archive"}}}},
                           {},
                           {},
                           {{"a:INBOX", 5}},
                           false};
        auto outcome = runtime.block_on(run_remote_job(engine, job));
        auto ids_of = [&](const std::set<std::uint32_t>& uids) {
            std::set<std::string> ids;
            for (const auto& m : job.messages)
                if (uids.contains(m.uid)) ids.insert(m.summary.id);
            return ids;
        };
        EXPECT_EQ(outcome.applied, ids_of(c.applied));
        EXPECT_EQ(outcome.skipped, ids_of(c.skipped));
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(srv.finish(), "");
        close(engine);
        std::filesystem::remove_all(dir.path() / "data");
    }
}

// No archive folder is listed or can be selected, and every CREATE is refused:
// where the server says the name is taken (its ALREADYEXISTS code, or its words
// when it sends no code) the failure ends with the hint on a folder IMAP does
// not show; another refusal ends with the server's text.
TEST_F(ScriptedSyncTest, ArchiveFolderCreateRefusedBecauseTheNameIsTaken) {
    const std::string hint =
        "服务器上可能有一个对 IMAP 不可见的同名「归档」文件夹。QQ 邮箱可在网页版 设置 → 账号 → "
        "收取选项 中勾选「收取我的文件夹」后重试。";
    struct Case {
        std::string refusal;
        bool hinted;
    };
    const std::vector<Case> cases = {
        {"NO [ALREADYEXISTS] Mailbox already exists", true},
        {"NO Folder with the same name exists", true},
        {"NO [CANNOT] Invalid mailbox name", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        std::vector<script::Step> steps = {
            script::read_line(),  // LIST
            script::send(R"(* LIST () "/" "INBOX")"),
            script::send("A3 OK"),
            script::expect(R"(A4 LIST "" "INBOX")"),
            script::send(R"(* LIST () NIL INBOX)"),
            script::send("A4 OK"),
        };
        int tag = 5;
        for (int probe = 0; probe < 4; ++probe) {
            steps.push_back(script::read_line());  // SELECT
            steps.push_back(script::send(fmt::format("A{} NO [NONEXISTENT] no", tag++)));
        }
        for (auto name : {"&X1JoYw-", "Archive", "orvanta&X1JoYw-", "orvanta-Archive"}) {
            steps.push_back(script::expect(fmt::format(R"(A{} CREATE "{}")", tag, name)));
            steps.push_back(script::send(fmt::format("A{} {}", tag++, c.refusal)));
        }
        steps.push_back(script::expect(fmt::format("A{} LOGOUT", tag)));
        steps.push_back(script::send(fmt::format("A{} OK", tag)));
        script::ScriptedServer srv(scripted(steps));
        open_for("x@example.test", false, srv.port());
        auto account = store::load_account(*engine->store, "a").value().value();
        auto r = runtime.block_on(ensure_archive_folder(engine, account));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text,
                  "归档失败：没有找到归档文件夹，在服务器上创建归档文件夹也失败了：IMAP 错误：" +
                      c.refusal + (c.hinted ? hint : ""));
        EXPECT_EQ(srv.finish(), "");
        close(engine);
        std::filesystem::remove_all(dir.path() / "data");
    }
}

// Crash safety: a child process syncs a folder of a few thousand messages and
// is killed at random points; after each restart one full round converges.
constexpr const char* kChildDir = "ORVANTA_SYNC_CHILD_DIR";
constexpr const char* kChildPort = "ORVANTA_SYNC_CHILD_PORT";

TEST(SyncCrashChild, RunsOneRound) {
    const char* data = std::getenv(kChildDir);
    if (!data) GTEST_SKIP() << "only run as the crash test's child";
    runtime::Runtime rt{2};
    EngineOptions o;
    o.executor = rt.get_executor();
    o.timings.imap = imap::testing::fast_timings(20s);
    o.hooks.account_loop = [](std::shared_ptr<Engine>, std::string) -> runtime::awaitable<void> {
        co_return;
    };
    auto secrets = std::make_shared<MemorySecretStore>();
    ok(secrets->set_password("a", "pw"));
    auto engine = open_engine(data, secrets, std::make_shared<RecordingSink>(), std::move(o));
    ASSERT_TRUE(engine) << engine.error();
    auto r = rt.block_on(sync_account_round(*engine, "a"));
    EXPECT_TRUE(r) << r.error();
    std::_Exit(r ? 0 : 1);
}

TEST_F(SyncTest, KilledSyncsConvergeAfterARestart) {
    const std::string user = "u7@example.test";
    open_for(user);
    auto s = direct();
    // A few thousand messages in one folder: 20 appended, then the folder
    // copied onto itself until it holds 2560.
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Big")));
    std::vector<std::string> seeds;
    for (int i = 0; i < 20; ++i) seeds.push_back("big" + std::to_string(i) + "@x");
    append(s, "Big", seeds);
    for (int i = 0; i < 7; ++i)
        server().doveadm({"copy", "-u", user, "Big", "mailbox", "Big", "all"});
    ASSERT_EQ(server_uids(s, "Big").size(), 2560u);
    const auto data = (dir.path() / "data").string();
    close(engine);

    // After each restart one round converges: what is stored is exactly the
    // server's messages from the oldest stored one on (the round takes the
    // newest messages and everything that arrives after them), the newest
    // window among them, under the server's UIDVALIDITY, with one full-text row
    // per message and nothing stored twice.
    auto converged = [&](int kill) {
        SCOPED_TRACE("after kill " + std::to_string(kill));
        open_for(user);
        ok(round());
        auto status = runtime.block_on(imap::select_mailbox(s, "Big"));
        ASSERT_TRUE(status) << status.error();
        auto listed = runtime.block_on(imap::search_all_uids(s)).value();
        const std::set<std::uint32_t> on_server(listed.begin(), listed.end());
        auto local = stored_uids("Big");
        ASSERT_FALSE(local.empty());
        std::set<std::uint32_t> expected(on_server.lower_bound(*local.begin()), on_server.end());
        EXPECT_EQ(local, expected);
        std::size_t newest = 0;
        for (auto it = on_server.rbegin(); it != on_server.rend() && newest < 300; ++it, ++newest)
            EXPECT_TRUE(local.contains(*it)) << *it;
        auto folder = store::load_folder(*engine->store, "a:Big").value();
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->uidvalidity.value_or(0), status->uidvalidity);
        auto checks = engine->store->with_connection(
            [](store::sql::Connection& c) -> Result<std::vector<std::string>> {
                std::vector<std::string> out;
                for (const char* q :
                     {"PRAGMA integrity_check",
                      "SELECT CAST(count(*) AS TEXT) FROM messages WHERE id NOT IN (SELECT "
                      "message_id FROM fts)",
                      "SELECT CAST(count(*) AS TEXT) FROM fts WHERE message_id NOT IN (SELECT id "
                      "FROM messages)",
                      "SELECT CAST(count(*) - count(DISTINCT message_id) AS TEXT) FROM fts",
                      "SELECT CAST(count(*) AS TEXT) FROM (SELECT folder_id, uid FROM messages "
                      "GROUP BY folder_id, uid HAVING count(*) > 1)"}) {
                    auto stmt = store::sql::prepare(c, q);
                    if (!stmt) return fail(stmt.error());
                    auto rows = store::sql::collect_text_column(*stmt);
                    if (!rows) return fail(rows.error());
                    out.push_back(rows->empty() ? "" : rows->front());
                }
                return out;
            });
        ASSERT_TRUE(checks) << checks.error();
        EXPECT_EQ(*checks, (std::vector<std::string>{"ok", "0", "0", "0", "0"}));
        close(engine);
    };

    std::mt19937 random(7);
    int next = 0;
    int killed = 0;
    for (int kill = 0; kill < 20; ++kill) {
        // Some change on the server each time: a few hundred new messages for
        // the child to store, and an expunged one.
        append(s, "Big", {"more" + std::to_string(next++) + "@x"});
        server().doveadm({"copy", "-u", user, "Big", "mailbox", "Big", "uid", "1:200"});
        auto uids = server_uids(s, "Big");
        auto victim = *std::next(uids.begin(), random() % uids.size());
        ASSERT_TRUE(runtime.block_on(imap::uid_store_flags(s, {victim}, "\\Deleted", true)));
        ASSERT_TRUE(runtime.block_on(imap::uid_expunge(s, {victim})));

        std::string env_dir = std::string(kChildDir) + "=" + data;
        std::string env_port = std::string(kChildPort) + "=1";
        std::vector<std::string> env_text = {env_dir, env_port};
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=SyncCrashChild.RunsOneRound";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 300));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFSIGNALED(status)) ++killed;
        converged(kill);
        if (HasFatalFailure()) break;
    }
    // Kills land anywhere from start-up to the end of the round; a run where
    // every child finished first would test nothing.
    EXPECT_GE(killed, 1);
    runtime.block_on(imap::imap_logout(std::move(s)));
}

}  // namespace
}  // namespace mail_core::engine::testing
