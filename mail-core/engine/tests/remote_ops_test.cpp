// The remote-operation queue, flag changes, moves, archive and undo, rules and
// server folders against Dovecot (also the instance without MOVE and UIDPLUS).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "engine/core/remote_queue.h"
#include "engine/core/startup.h"
#include "engine/organising/archive.h"
#include "engine/organising/message_ops.h"
#include "engine/organising/server_folders.h"
#include "engine/rules/rules.h"
#include "engine_fixture.h"
#include "fixture/mail_server.h"
#include "fixture/test_ca.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "imap/mailboxes.h"
#include "imap/tests/test_support.h"
#include "store/pending_remote.h"
#include "store/rules.h"
#include "store/undo.h"

using namespace mail_core;
using namespace mail_core::engine;
using namespace mail_core::engine::testing;
using orvanta::testing::MailServer;
using orvanta::testing::MailServerOptions;

namespace {

// The one account every server instance knows in these cases. It serves as the login of the
// engine's account "a1", as the login of the direct session and as the doveadm user, so all three
// see the same mailboxes.
const std::string kUser = "alice@example.test";

// The Dovecot instances the cases run against: as packaged, without IDLE, MOVE
// and UIDPLUS, and with the personal folders under "INBOX." (separator ".").
enum class Peer { dovecot, limited, inbox_namespace };

// Each case works from two sides: the engine acts on its local store, and a second IMAP session or
// doveadm shows what really happened on the server. seed() first brings both sides into step, so
// that a stored UID names the same message on the server.
class RemoteOpsTest : public EngineTest {
  protected:
    // Each instance is a function-local static: it starts when a case first asks for it and lives
    // until the process ends. Mailboxes therefore survive from case to case, which is why
    // reset_server_account() exists.
    MailServer& server(Peer peer = Peer::dovecot) {
        if (peer == Peer::limited) {
            // The second field is the one that sets this instance apart from the packaged one.
            static MailServer s(MailServerOptions{{}, true, false});
            return s;
        }
        if (peer == Peer::inbox_namespace) {
            // The fourth field puts the personal folders under "INBOX."; the others stay as in the
            // packaged instance.
            static MailServer s(MailServerOptions{{}, false, false, true});
            return s;
        }
        static MailServer s(MailServerOptions{{}, false, false});
        return s;
    }

    // The cases share one server account: each case starts with an empty Inbox
    // and no other mailbox (later engines of the same case keep what it made).
    void reset_server_account(Peer peer) {
        // GoogleTest builds a new fixture object for each case, so reset_ starts empty and the
        // first call per peer cleans the account. A second open_engine_for() in the same case,
        // used as a restart, returns here and keeps the mail the replayed job needs.
        if (!reset_.insert(peer).second) return;
        auto& srv = server(peer);
        std::istringstream listed(srv.doveadm({"mailbox", "list", "-u", kUser}));
        std::vector<std::string> others;
        for (std::string name; std::getline(listed, name);)
            if (!name.empty() && name != "INBOX") others.push_back(name);
        // Children before their parents.
        std::ranges::sort(others, [](const auto& a, const auto& b) { return a.size() > b.size(); });
        // Ordering by length is enough because a child's name contains its parent's:
        // "INBOX.Hidden.x" (14) goes before "INBOX.Hidden" (12). The -s also drops the
        // subscription, which would otherwise outlive the mailbox and upset the cases that look at
        // the subscription list.
        for (const auto& name : others) srv.doveadm({"mailbox", "delete", "-s", "-u", kUser, name});
        // INBOX is emptied rather than deleted, so it keeps its UIDVALIDITY and goes on counting
        // UIDs upwards. Cases must read the UIDs from seed() and not expect the first message to
        // be UID 1.
        srv.doveadm({"expunge", "-u", kUser, "mailbox", "INBOX", "all"});
    }
    std::set<Peer> reset_;

    // Opens an engine whose account "a1" points at the given server. Rows are upserted, so calling
    // it again after close() acts as a restart over the same data directory. It does not call
    // start_engine(); the cases that replay stored jobs do that themselves.
    std::shared_ptr<Engine> open_engine_for(Peer peer = Peer::dovecot) {
        reset_server_account(peer);
        auto o = options();
        o.hooks.remote_worker = nullptr;  // the real worker
        // The account connects with TLS to a local server, so the engine has to trust the test CA.
        o.trust = net::TrustAnchors{orvanta::testing::TestCa::get().ca_pem};
        o.timings.imap = imap::testing::fast_timings(10s);
        auto engine = open_or_die(std::move(o));
        auto a = account("a1");
        a.email = kUser;
        a.username = kUser;
        a.imap = {"127.0.0.1", server(peer).imaps_port(), model::Security::tls};
        ok(store::upsert_account(*engine->store, a));
        // The password is filed under the account's id, so the key must stay equal to the id of
        // the account row above.
        ok(secrets->set_password("a1", "alice-pw"));
        return engine;
    }

    // A client of its own beside the engine, used to prepare mailboxes and to check results. It
    // throws instead of using an assertion because it must return a session; GoogleTest reports
    // the exception as a failure of the case.
    imap::ImapSession direct(Peer peer = Peer::dovecot) {
        auto r = runtime.block_on(imap::imap_connect_with_password(
            {"127.0.0.1", server(peer).imaps_port(), model::Security::tls}, kUser, "alice-pw",
            imap::testing::test_options(10s)));
        if (!r) throw std::runtime_error(r.error().text);
        return std::move(*r);
    }

    // Builds a minimal message with CRLF line ends and an empty line before the body. `mid` comes
    // without angle brackets; they are added here, and in the same way by seed() and found(), so
    // all three agree on the header's value.
    static std::string raw(const std::string& mid, const std::string& subject = "s") {
        return "From: bob@example.org\r\nTo: alice@example.test\r\nSubject: " + subject +
               "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + mid +
               ">\r\n\r\nbody\r\n";
    }

    // Creates `path` (unless INBOX) with one message per Message-ID; stores the
    // folder with its UIDVALIDITY and the messages with their UIDs.
    std::vector<model::StoredMessage> seed(Engine& engine, imap::ImapSession& s,
                                           const std::string& path, model::FolderRole role,
                                           const std::vector<std::string>& mids) {
        // The result is dropped because the mailbox may exist already. If it could not be made for
        // another reason, the appends below fail and report it.
        if (path != "INBOX") (void)runtime.block_on(imap::create_mailbox(s, path));
        for (const auto& mid : mids) {
            auto r = runtime.block_on(imap::append_message(s, path, std::nullopt, raw(mid)));
            EXPECT_TRUE(r) << r.error();
        }
        // Selecting after the appends gives the UIDVALIDITY to store and makes this the mailbox
        // the UID search runs in.
        auto st = runtime.block_on(imap::select_mailbox(s, path));
        EXPECT_TRUE(st) << st.error();
        auto uids = runtime.block_on(imap::search_all_uids(s));
        auto f = folder("a1", path, role);
        // This value is what later tells a mailbox that was deleted and created again from the one
        // seeded here: the stored UIDs hold only as long as the server reports the same
        // UIDVALIDITY.
        f.uidvalidity = st->uidvalidity;
        ok(store::upsert_folder(*engine.store, f));
        std::vector<model::StoredMessage> out;
        std::size_t i = 0;
        // The nth UID is paired with the nth Message-ID, so the mailbox must be empty beforehand
        // and the UIDs must come in the order of the appends. A leftover message would shift the
        // pairs, and at() throws once there are more UIDs than ids.
        for (auto uid : *uids) {
            auto m = message(f.folder.id, "a1", uid);
            m.summary.seen = false;
            m.extra.message_id_header = "<" + mids.at(i++) + ">";
            ok(store::upsert_message(*engine.store, m));
            out.push_back(m);
        }
        return out;
    }

    // A mailbox that cannot be selected or searched gives the empty set, the same as one without
    // messages. The call leaves `path` selected on the session.
    std::set<std::uint32_t> uids_in(imap::ImapSession& s, const std::string& path) {
        auto st = runtime.block_on(imap::select_mailbox(s, path));
        if (!st) return {};
        auto r = runtime.block_on(imap::search_all_uids(s));
        return r ? std::set<std::uint32_t>(r->begin(), r->end()) : std::set<std::uint32_t>{};
    }

    // Returns UIDs rather than a yes or no, so its size also counts copies: two messages with one
    // Message-ID give 2. A missing mailbox gives the empty set, and `path` stays selected
    // afterwards.
    std::set<std::uint32_t> found(imap::ImapSession& s, const std::string& path,
                                  const std::string& mid) {
        if (!runtime.block_on(imap::select_mailbox(s, path))) return {};
        auto r = runtime.block_on(imap::search_by_message_ids(s, {"<" + mid + ">"}));
        return r ? *r : std::set<std::uint32_t>{};
    }

    // Flag changes and role moves return once the local store is changed and the job is queued.
    // Call this before looking at the server or at OpFailed events for them.
    void idle(Engine& engine) { runtime.block_on(await_remote_queue_idle(engine, "a1")); }

    // A failed read gives 99, a count no case expects, so it cannot pass for an empty queue or for
    // a single job.
    std::size_t pending_rows(Engine& engine) {
        auto jobs = store::load_pending_remote_rows(*engine.store);
        return jobs ? jobs->size() : 99;
    }
};

TEST_F(RemoteOpsTest, SeenFlagsReachTheServerAndAFailurePutsTheRowsBack) {
    auto engine = open_engine_for();
    auto s = direct();
    auto inbox = seed(*engine, s, "INBOX", model::FolderRole::inbox, {"f1@x", "f2@x"});

    ok(runtime.block_on(set_seen_flags(engine, {inbox[0].summary.id, inbox[1].summary.id}, true)));
    // Read before idle() on purpose: the local row shows the new state without waiting for the
    // queue.
    EXPECT_TRUE(store::load_message(*engine->store, inbox[0].summary.id).value()->summary.seen);
    idle(*engine);
    // The flags are fetched from whatever mailbox the session has selected, and seed() used it
    // before the engine's own connection changed them, so INBOX is selected again.
    ASSERT_TRUE(runtime.block_on(imap::select_mailbox(s, "INBOX")));
    auto flags = runtime.block_on(imap::fetch_flags(s, {inbox[0].uid, inbox[1].uid}));
    ASSERT_TRUE(flags) << flags.error();
    for (const auto& [uid, f] : *flags) EXPECT_TRUE(f.seen) << uid;
    EXPECT_TRUE(sink->of<EngineEvent::OpFailed>().empty());

    // A folder the server does not have: SELECT fails, the row is read again.
    auto gone = folder("a1", "Gone", model::FolderRole::other);
    // An invented UIDVALIDITY makes the folder look as if it had been synchronised before,
    // although the server has no such mailbox and UID 3 never existed.
    gone.uidvalidity = 7;
    ok(store::upsert_folder(*engine->store, gone));
    auto m = message(gone.folder.id, "a1", 3);
    m.summary.seen = false;
    ok(store::upsert_message(*engine->store, m));
    ok(runtime.block_on(set_seen_flags(engine, {m.summary.id}, true)));
    idle(*engine);
    // The row was set to seen when the change was queued; the failed job has to undo that.
    EXPECT_FALSE(store::load_message(*engine->store, m.summary.id).value()->summary.seen);
    auto events = sink->events();
    auto failed = std::find_if(events.begin(), events.end(), [](const EngineEvent& e) {
        return std::holds_alternative<EngineEvent::OpFailed>(e.value);
    });
    // The first half of the case produced no OpFailed, so the first one found belongs to the
    // missing folder.
    ASSERT_NE(failed, events.end());
    // The Changed event must directly follow the failure and name the folder, so that a listener
    // reloads the rows after they were put back. This check keeps the next line from reading past
    // the end.
    ASSERT_NE(failed + 1, events.end());
    EXPECT_EQ(std::get<EngineEvent::Changed>((failed + 1)->value),
              (EngineEvent::Changed{"a1", {gone.folder.id}}));
}

TEST_F(RemoteOpsTest, MoveToJunkWithAndWithoutMove) {
    for (Peer peer : {Peer::dovecot, Peer::limited}) {
        const bool limited = peer == Peer::limited;
        SCOPED_TRACE(limited ? "without MOVE" : "with MOVE");
        auto engine = open_engine_for(peer);
        auto s = direct(peer);
        // to_string() on the bool gives "Box0" with MOVE and "Box1" without it.
        auto box = "Box" + std::to_string(limited);
        // The second message stays behind as a control: a server without UIDPLUS has no UID
        // EXPUNGE, so the fallback must still remove only the message that was moved.
        auto msgs = seed(*engine, s, box, model::FolderRole::other, {"j1@x", "j2@x"});
        ok(runtime.block_on(
            move_to_role_folder(engine, {msgs[0].summary.id}, model::FolderRole::junk)));
        EXPECT_FALSE(store::load_message(*engine->store, msgs[0].summary.id).value());
        // The local row is already gone while the job is still stored; that stored job is what
        // would carry the move over a restart.
        EXPECT_EQ(pending_rows(*engine), 1u);
        idle(*engine);
        EXPECT_EQ(found(s, "Junk", "j1@x").size(), 1u);
        EXPECT_EQ(uids_in(s, box), (std::set<std::uint32_t>{msgs[1].uid}));
        EXPECT_EQ(pending_rows(*engine), 0u);
        EXPECT_TRUE(sink->of<EngineEvent::OpFailed>().empty());
        // Both peers use account id "a1" and the same data directory, so the engine is closed and
        // its data removed before the next round. Otherwise the second server's UIDs would meet
        // rows from the first.
        close(engine);
        std::filesystem::remove_all(dir.path() / "data");
    }
}

TEST_F(RemoteOpsTest, AJobReplayedAfterARestartRuns) {
    auto engine = open_engine_for();
    auto s = direct();
    auto msgs = seed(*engine, s, "Work", model::FolderRole::other, {"r1@x"});
    // The target is a role, not a path. The case never creates a Trash mailbox, so running the job
    // includes finding or making one.
    const RemoteOp trash{RemoteOp::Move{MoveTarget{MoveTarget::Role{model::FolderRole::trash}}}};
    // The job is built from whole messages, not ids, so it must be queued while they are at hand.
    // Deleting the row afterwards, as a move does, leaves the replay with only what the job itself
    // carries.
    ok(enqueue_remote_jobs(*engine, trash, msgs));
    ok(store::delete_message_row(*engine->store, {msgs[0].summary.id}));
    close(engine);

    engine = open_engine_for();
    // Opening alone is not enough here: the jobs left in the store are taken up by starting the
    // engine, and only then is there a queue worth waiting for.
    start_engine(engine);
    idle(*engine);
    EXPECT_EQ(found(s, "Trash", "r1@x").size(), 1u);
    EXPECT_TRUE(uids_in(s, "Work").empty());
    EXPECT_EQ(pending_rows(*engine), 0u);
}

TEST_F(RemoteOpsTest, AReplayIntoARecreatedFolderTouchesOnlyTheSameMessages) {
    auto engine = open_engine_for();
    auto s = direct();
    auto msgs = seed(*engine, s, "Work", model::FolderRole::other, {"old1@x", "old2@x"});
    // A copy without its Message-ID stands for a message that nothing but its UID identifies. Once
    // the UIDVALIDITY changes, no way remains to find it again.
    auto no_id = msgs[1];
    no_id.extra.message_id_header.reset();
    const RemoteOp expunge{RemoteOp::Expunge{}};
    ok(enqueue_remote_jobs(*engine, expunge, {msgs[0], no_id}));
    ok(store::delete_message_row(*engine->store, {msgs[0].summary.id, msgs[1].summary.id}));
    // The folder is also gone locally: the job alone knows its path.
    ok(store::prune_folders(*engine->store, "a1", {}));
    close(engine);

    // Deleted and created again: new UIDVALIDITY, and the old UIDs 1 and 2 now
    // belong to other messages; old1 comes back as UID 3.
    ASSERT_TRUE(runtime.block_on(imap::select_mailbox(s, "INBOX")));
    // The direct session has moved to INBOX first, so it does not have the mailbox selected that
    // is deleted under it.
    server().doveadm({"mailbox", "delete", "-u", kUser, "Work"});
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Work")));
    for (const auto* mid : {"new1@x", "new2@x", "old1@x"})
        ASSERT_TRUE(runtime.block_on(imap::append_message(s, "Work", std::nullopt, raw(mid))));

    engine = open_engine_for();
    start_engine(engine);
    idle(*engine);
    // The job holds UIDs 1 and 2. Used blindly they would expunge new1 and new2; looked up by
    // Message-ID, old1 is found as UID 3 and only that one goes.
    EXPECT_TRUE(found(s, "Work", "old1@x").empty());
    EXPECT_EQ(found(s, "Work", "new1@x").size(), 1u);
    EXPECT_EQ(found(s, "Work", "new2@x").size(), 1u);
    auto failed = sink->of<EngineEvent::OpFailed>();
    // One job covers both messages and reports once. The part that succeeded adds no event, and
    // the text gives the missing Message-ID as the cause.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].message.find("Message-ID"), std::string::npos) << failed[0].message;
    // The message without Message-ID is put back locally, the deleted one is not.
    EXPECT_TRUE(store::load_message(*engine->store, msgs[1].summary.id).value());
    EXPECT_FALSE(store::load_message(*engine->store, msgs[0].summary.id).value());
    // A job that failed for part of its messages is finished as well: its row goes, so the next
    // start does not try it again.
    EXPECT_EQ(pending_rows(*engine), 0u);
}

// After a new UIDVALIDITY a Message-ID found on two messages does not say
// which one the user chose: an expunge and a move touch neither copy, and the
// job fails for that message, which is put back.
TEST_F(RemoteOpsTest, AReplayLeavesDuplicateMessageIdsAlone) {
    const RemoteOp expunge{RemoteOp::Expunge{}};
    const RemoteOp to_trash{RemoteOp::Move{MoveTarget{MoveTarget::Role{model::FolderRole::trash}}}};
    for (const auto& [name, op] : {std::pair{"expunge", expunge}, std::pair{"move", to_trash}}) {
        SCOPED_TRACE(name);
        // The sink outlives both rounds and keeps their events, so failures are counted from here:
        // the first round goes from 0 to 1, the second from 1 to 2.
        const auto reported = sink->of<EngineEvent::OpFailed>().size();
        auto engine = open_engine_for();
        auto s = direct();
        const std::string box = std::string("Dup-") + name;
        auto msgs = seed(*engine, s, box, model::FolderRole::other, {"dup@x", "one@x"});
        // At this point the Message-ID is still unique in the folder. The second copy appears only
        // in the rebuilt mailbox, so the job cannot know of it when it is queued.
        ok(enqueue_remote_jobs(*engine, op, msgs));
        ok(store::delete_message_row(*engine->store, {msgs[0].summary.id, msgs[1].summary.id}));
        close(engine);

        ASSERT_TRUE(runtime.block_on(imap::select_mailbox(s, "INBOX")));
        server().doveadm({"mailbox", "delete", "-u", kUser, box});
        ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, box)));
        // The new mailbox holds dup@x as UIDs 1 and 2 and one@x as UID 3. The unique message shows
        // that an ambiguous neighbour does not stop the rest of the job.
        for (const auto* mid : {"dup@x", "dup@x", "one@x"})
            ASSERT_TRUE(runtime.block_on(imap::append_message(s, box, std::nullopt, raw(mid))));

        engine = open_engine_for();
        start_engine(engine);
        idle(*engine);
        EXPECT_EQ(found(s, box, "dup@x").size(), 2u);
        EXPECT_TRUE(found(s, box, "one@x").empty());
        auto failed = sink->of<EngineEvent::OpFailed>();
        ASSERT_EQ(failed.size(), reported + 1);
        // The text says that it cannot be determined which message is meant and quotes the
        // subject, so the user can tell which one was left alone.
        EXPECT_NE(
            failed.back().message.find("无法确定是哪一封：「" + msgs[0].summary.subject + "」"),
            std::string::npos)
            << failed.back().message;
        // Local rows follow the server message by message: the ambiguous one returns, while the
        // one that was expunged or moved stays away.
        EXPECT_TRUE(store::load_message(*engine->store, msgs[0].summary.id).value());
        EXPECT_FALSE(store::load_message(*engine->store, msgs[1].summary.id).value());
        EXPECT_EQ(pending_rows(*engine), 0u);
        close(engine);
        std::filesystem::remove_all(dir.path() / "data");
    }
}

// After a new UIDVALIDITY a message that no longer is in the folder cannot be
// changed: the job fails naming it and puts its stored state back, while the
// message found again by its Message-ID is changed.
TEST_F(RemoteOpsTest, AFlagJobThatFindsTheMessageNoMoreFailsAndPutsItBack) {
    auto engine = open_engine_for();
    auto s = direct();
    auto msgs = seed(*engine, s, "Rebuilt", model::FolderRole::other, {"kept@x", "lost@x"});
    ASSERT_TRUE(runtime.block_on(imap::select_mailbox(s, "INBOX")));
    // Unlike in the replay cases, the engine stays open and the change is requested after the
    // rebuild. The store still has the old UIDVALIDITY, so the job itself has to notice the
    // difference.
    server().doveadm({"mailbox", "delete", "-u", kUser, "Rebuilt"});
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Rebuilt")));
    ASSERT_TRUE(runtime.block_on(imap::append_message(s, "Rebuilt", std::nullopt, raw("kept@x"))));

    ok(runtime.block_on(set_seen_flags(engine, {msgs[0].summary.id, msgs[1].summary.id}, true)));
    idle(*engine);
    auto failed = sink->of<EngineEvent::OpFailed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].message, "文件夹 Rebuilt 在服务器上已重建，1 封邮件在服务器上找不到：「" +
                                     msgs[1].summary.subject + "」，未做改动");
    // The rollback is per message: kept@x was changed on the server and stays seen, only lost@x
    // returns to unseen.
    EXPECT_TRUE(store::load_message(*engine->store, msgs[0].summary.id).value()->summary.seen);
    EXPECT_FALSE(store::load_message(*engine->store, msgs[1].summary.id).value()->summary.seen);
    ASSERT_TRUE(runtime.block_on(imap::select_mailbox(s, "Rebuilt")));
    auto kept = found(s, "Rebuilt", "kept@x");
    ASSERT_EQ(kept.size(), 1u);
    // The UID comes from a search in the rebuilt mailbox. The one in msgs[0] belongs to the old
    // UIDVALIDITY and need not name this message any more.
    auto flags = runtime.block_on(imap::fetch_flags(s, {*kept.begin()}));
    ASSERT_TRUE(flags && flags->size() == 1u);
    EXPECT_TRUE(flags->front().second.seen);
}

// A message another client took out of the folder is not counted as archived
// (the server's COPYUID leaves it out); the rest moves.
TEST_F(RemoteOpsTest, AMessageGoneFromTheServerIsNotCountedAsArchived) {
    // COPYUID is part of UIDPLUS, so the limited server does not send it; the same count is
    // expected there by other means.
    for (Peer peer : {Peer::dovecot, Peer::limited}) {
        SCOPED_TRACE(peer == Peer::limited ? "without MOVE" : "with MOVE");
        auto engine = open_engine_for(peer);
        auto s = direct(peer);
        auto msgs = seed(*engine, s, "INBOX", model::FolderRole::inbox, {"here@x", "gone@x"});
        (void)runtime.block_on(imap::create_mailbox(s, "Archive"));
        // Removed behind the engine's back: the store still lists both messages, so the selection
        // below names two ids of which one can be moved.
        server(peer).doveadm(
            {"expunge", "-u", kUser, "mailbox", "INBOX", "header", "Message-ID", "gone@x"});

        // Archiving reports its count and undo token in the result, so the server can be checked
        // without idle(), unlike after move_to_role_folder().
        auto r =
            runtime.block_on(archive_selection(engine, {msgs[0].summary.id, msgs[1].summary.id}));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->moved, 1);
        EXPECT_EQ(found(s, "Archive", "here@x").size(), 1u);
        EXPECT_TRUE(sink->of<EngineEvent::OpFailed>().empty());
        // Only the message that moved can be undone.
        auto undo = store::load_undo_moves(*engine->store, *r->undo_token, 0);
        ASSERT_TRUE(undo) << undo.error();
        ASSERT_EQ(undo->size(), 1u);
        EXPECT_EQ(undo->front().message_id, msgs[0].summary.id);
        close(engine);
        std::filesystem::remove_all(dir.path() / "data");
    }
}

// A server that keeps the account's folders under "INBOX." refuses names
// outside it: the archive folder, the Junk folder a move falls back to, are made
// there, and a CREATE the server refuses is the error, with its text.
TEST_F(RemoteOpsTest, FoldersMadeUnderTheInboxNamespace) {
    auto engine = open_engine_for(Peer::inbox_namespace);
    auto s = direct(Peer::inbox_namespace);
    auto inbox = seed(*engine, s, "INBOX", model::FolderRole::inbox, {"ns1@x", "ns2@x"});

    auto r = runtime.block_on(archive_selection(engine, {inbox[0].summary.id}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->moved, 1);
    // "&X1JoYw-" is "归档" in the modified UTF-7 IMAP uses for mailbox names; here it carries the
    // namespace prefix.
    EXPECT_EQ(found(s, "INBOX.&X1JoYw-", "ns1@x").size(), 1u);
    auto stored = store::load_folder_by_path(*engine->store, "a1", "INBOX.&X1JoYw-").value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->role, model::FolderRole::archive);

    ok(runtime.block_on(
        move_to_role_folder(engine, {inbox[1].summary.id}, model::FolderRole::junk)));
    idle(*engine);
    EXPECT_EQ(found(s, "INBOX.Junk", "ns2@x").size(), 1u);
    EXPECT_TRUE(sink->of<EngineEvent::OpFailed>().empty());

    // The Junk folder now exists: CREATE is refused, and that is no failure.
    ok(runtime.block_on(ensure_server_folder(s, "INBOX.Junk")));
    // The path is used as given, without a prefix, so the server refuses it. This refusal must
    // come back as an error, whereas the one for the existing "INBOX.Junk" just above counts as
    // success.
    auto refused = runtime.block_on(ensure_server_folder(s, "Junk"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("IMAP 错误：NO ")) << refused.error();
    EXPECT_NE(refused.error().text.find("namespace"), std::string::npos) << refused.error();
    // This function takes a bare name and returns the path really used: "Sent" becomes
    // "INBOX.Sent" here and stays "Sent" on the server without a prefix. Callers must go on with
    // the returned path.
    EXPECT_EQ(runtime.block_on(ensure_default_folder(s, "Sent")).value(), "INBOX.Sent");
    auto plain = direct();
    EXPECT_EQ(runtime.block_on(ensure_default_folder(plain, "Sent")).value(), "Sent");
}

TEST_F(RemoteOpsTest, ArchiveFolderDiscovery) {
    auto engine = open_engine_for();
    auto s = direct();
    // The first value() unwraps the store's result, the second the optional row.
    auto a = store::load_account(*engine->store, "a1").value().value();
    // No archive at all: the first create name, created and subscribed, recorded.
    auto path = runtime.block_on(ensure_archive_folder(engine, a));
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, "&X1JoYw-");
    auto stored = store::load_folder_by_path(*engine->store, "a1", *path).value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->role, model::FolderRole::archive);
    EXPECT_EQ(stored->name, "归档");
    // With -s only subscribed mailboxes are listed, so finding the name proves more than that it
    // was created.
    auto subscribed = server().doveadm({"mailbox", "list", "-s", "-u", kUser});
    EXPECT_NE(subscribed.find("归档"), std::string::npos) << subscribed;  // doveadm prints UTF-8
    // Stored and listed selectable: returned as it is.
    EXPECT_EQ(runtime.block_on(ensure_archive_folder(engine, a)).value(), "&X1JoYw-");

    // A stored archive folder the server lost is dropped; a listed "Archive"
    // (archive role by name) wins over an all-mail folder named otherwise.
    ASSERT_TRUE(runtime.block_on(imap::select_mailbox(s, "INBOX")));
    server().doveadm({"mailbox", "delete", "-u", kUser, "归档"});
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "All Mail")));
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Archive")));
    EXPECT_EQ(runtime.block_on(ensure_archive_folder(engine, a)).value(), "Archive");
    // Stored folders are known paths: a stored all-mail folder is reused.
    ok(store::prune_folders(*engine->store, "a1", {}));
    // Pruning with an empty list has dropped every stored folder of the account, so this is the
    // only one known locally. "Archive" still exists on the server, yet the stored folder must
    // win.
    ok(store::upsert_folder(*engine->store, folder("a1", "All Mail", model::FolderRole::all)));
    EXPECT_EQ(runtime.block_on(ensure_archive_folder(engine, a)).value(), "All Mail");
}

TEST(ArchiveNamesTest, ProbeAndCreateNamesAndListedChoice) {
    using imap::ListedMailbox;
    // The entries cover each source of a candidate name: a parent that cannot be selected but has
    // children, an all-mail folder, and a folder with the archive role. The archive entry must
    // stay last, because pop_back() removes it further down.
    std::vector<ListedMailbox> listing{
        {"Other/", "Other", {"noselect", "haschildren"}, false, model::FolderRole::other},
        {"Other/x", "x", {}, true, model::FolderRole::other},
        {"Stuff", "Stuff", {}, true, model::FolderRole::all},
        {"&X1JoYw-", "归档", {}, true, model::FolderRole::archive},
    };
    auto probes = archive_probe_names(listing);
    // Nine names: four fixed ones, the listed "Stuff", then the four fixed ones under "Other/".
    // "&X1JoYw-" is both fixed and listed but appears once, and the slash already ending the
    // parent's path is not doubled.
    EXPECT_EQ(probes,
              (std::vector<std::string>{"&X1JoYw-", "&XfJfUmhj-", "Archive", "orvanta&X1JoYw-",
                                        "Stuff", "Other/&X1JoYw-", "Other/&XfJfUmhj-",
                                        "Other/Archive", "Other/orvanta&X1JoYw-"}));
    // Only names that could be new are offered for creation, so the existing "Stuff" is missing
    // here.
    EXPECT_EQ(archive_create_names(listing),
              (std::vector<std::string>{"&X1JoYw-", "Archive", "orvanta&X1JoYw-", "orvanta-Archive",
                                        "Other/&X1JoYw-", "Other/Archive"}));
    // The role decides, not the position: "Stuff" comes earlier in the listing but is only an
    // all-mail folder.
    EXPECT_EQ(pick_listed_archive_folder(listing), "&X1JoYw-");

    // Under a personal namespace: every name of the lists gets its prefix, in
    // the same order, and names under a parent its delimiter.
    const imap::PersonalNamespace ns{"INBOX.", "."};
    std::vector<ListedMailbox> dotted{
        {"INBOX.Hidden", "Hidden", {"noselect", "haschildren"}, false, model::FolderRole::other},
        {"INBOX.Hidden.x", "x", {}, true, model::FolderRole::other},
    };
    // "INBOX.Hidden" has no delimiter at its end, so one is inserted: "INBOX.Hidden" and "Archive"
    // give "INBOX.Hidden.Archive". The parent's path already starts with the prefix, which is not
    // added a second time.
    EXPECT_EQ(archive_probe_names(dotted, ns),
              (std::vector<std::string>{"INBOX.&X1JoYw-", "INBOX.&XfJfUmhj-", "INBOX.Archive",
                                        "INBOX.orvanta&X1JoYw-", "INBOX.Hidden.&X1JoYw-",
                                        "INBOX.Hidden.&XfJfUmhj-", "INBOX.Hidden.Archive",
                                        "INBOX.Hidden.orvanta&X1JoYw-"}));
    EXPECT_EQ(archive_create_names(dotted, ns),
              (std::vector<std::string>{"INBOX.&X1JoYw-", "INBOX.Archive", "INBOX.orvanta&X1JoYw-",
                                        "INBOX.orvanta-Archive", "INBOX.Hidden.&X1JoYw-",
                                        "INBOX.Hidden.Archive"}));
    // Without the archive entry the all-mail folder is the best choice left.
    listing.pop_back();
    EXPECT_EQ(pick_listed_archive_folder(listing), "Stuff");
    // The archive role's fallback, which inbox rules create, is the first name
    // the search probes and creates.
    EXPECT_EQ(model::role_fallback_name(model::FolderRole::archive), probes.front());
    // An empty listing leaves just the fixed names. If the fallback differed from the first of
    // them, rules and the archive command would file mail in two different folders.
    EXPECT_EQ(model::role_fallback_name(model::FolderRole::archive),
              archive_create_names({}).front());
}

TEST_F(RemoteOpsTest, ArchiveThenUndoWithinAndAfterTheWindow) {
    auto engine = open_engine_for();
    auto s = direct();
    auto msgs = seed(*engine, s, "INBOX", model::FolderRole::inbox, {"a1@x", "a2@x", "a3@x"});
    // With "Archive" on the server the search finds it and creates no "归档", so the checks below
    // can use a fixed path.
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Archive")));

    auto r = runtime.block_on(archive_selection(engine, {msgs[0].summary.id, msgs[1].summary.id}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->moved, 2);
    ASSERT_TRUE(r->undo_token);
    EXPECT_EQ(found(s, "Archive", "a1@x").size(), 1u);
    EXPECT_EQ(uids_in(s, "INBOX").size(), 1u);

    // The fixture's clock is moved by hand, so nothing waits: 30'000 after archiving is still
    // inside the undo window, 61'000 in the second half is past it.
    clock->advance(30'000);
    ok(runtime.block_on(undo_archive_move(engine, *r->undo_token)));
    // Messages moved back get new UIDs, so the case counts them (1 + 2 = 3) instead of comparing
    // with the seeded ones.
    EXPECT_EQ(uids_in(s, "INBOX").size(), 3u);
    EXPECT_TRUE(uids_in(s, "Archive").empty());

    // This message never left INBOX, so its stored UID still holds after the first archive and
    // undo.
    auto late = runtime.block_on(archive_selection(engine, {msgs[2].summary.id}));
    ASSERT_TRUE(late) << late.error();
    EXPECT_EQ(late->moved, 1);
    clock->advance(61'000);
    // The text says the time for undoing has passed and points to moving the mail back by hand.
    // The message must still be in the archive afterwards.
    EXPECT_EQ(runtime.block_on(undo_archive_move(engine, *late->undo_token)).error(),
              "撤销时间已过，请到「归档」里手动移回");
    EXPECT_EQ(found(s, "Archive", "a3@x").size(), 1u);
}

TEST_F(RemoteOpsTest, ArchiveByDateLeavesNewerMailAndTheArchive) {
    auto engine = open_engine_for();
    auto s = direct();
    auto msgs = seed(*engine, s, "INBOX", model::FolderRole::inbox, {"d1@x", "d2@x"});
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Archive")));
    // message() dates are 1000 + uid.
    auto r = runtime.block_on(archive_by_date(
        engine,
        ArchiveByDate{search::EverythingMailbox{}, msgs[1].summary.date, std::nullopt, false}));
    ASSERT_TRUE(r) << r.error();
    // The cutoff is the second message's own date, and mail of exactly that date stays. With UIDs
    // 1 and 2 the dates are 1001 and 1002, so a cutoff of 1002 moves only the first.
    EXPECT_EQ(r->moved, 1);
    EXPECT_EQ(found(s, "Archive", "d1@x").size(), 1u);
    EXPECT_EQ(found(s, "INBOX", "d2@x").size(), 1u);
}

TEST_F(RemoteOpsTest, ApplyingAMarkReadRuleCountsItsHits) {
    auto engine = open_engine_for();
    auto s = direct();
    auto msgs = seed(*engine, s, "INBOX", model::FolderRole::inbox, {"h1@x", "h2@x"});
    model::MailRule rule;
    rule.id = "r1";
    rule.conditions.from_domain = "example.org";
    rule.action = model::RuleAction{model::RuleAction::MarkRead{}};
    // The rule has to be in the store before it is applied, because the hit count and time are
    // kept on its row; the local `rule` object is not what the case reads back.
    ok(store::insert_rule(*engine->store, rule));
    auto n = runtime.block_on(apply_rule_to_existing(engine, rule));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 2);
    EXPECT_TRUE(store::load_message(*engine->store, msgs[0].summary.id).value()->summary.seen);
    idle(*engine);
    auto stored = store::get_rule(*engine->store, "r1").value().value();
    EXPECT_EQ(stored.hits, 2);
    EXPECT_TRUE(stored.last_hit_at);
}

TEST_F(RemoteOpsTest, NewFolderActionIsCreatedAndStoredAsAFolder) {
    auto engine = open_engine_for();
    auto s = direct();
    // A new-folder action is turned into a plain folder action while it is validated: the spaces
    // around the name are trimmed, the mailbox is made, and its encoded path is returned. Only
    // that form should be kept in a rule.
    auto action = runtime.block_on(validate_rule_action(
        engine, std::string("a1"), model::RuleAction{model::RuleAction::NewFolder{" 账单 "}}));
    ASSERT_TRUE(action) << action.error();
    const auto path = imap::encode_mailbox_utf7("账单");
    EXPECT_EQ(*action, model::RuleAction{model::RuleAction::Folder{path}});
    EXPECT_TRUE(runtime.block_on(imap::select_mailbox(s, path)));
    // " inbox " is trimmed and compared without regard to case, as IMAP treats the name INBOX. The
    // refusal comes even when the rule names no account.
    EXPECT_EQ(
        runtime
            .block_on(validate_rule_action(engine, std::nullopt,
                                           model::RuleAction{model::RuleAction::Folder{" inbox "}}))
            .error(),
        "不能移到收件箱本身");
}

TEST_F(RemoteOpsTest, CreateServerFolderSkipsWhatExists) {
    auto engine = open_engine_for();
    auto s = direct();
    auto a = store::load_account(*engine->store, "a1").value().value();
    // Already stored: no connection at all (the port leads nowhere).
    auto offline = a;
    // A connection attempt to this port would fail, so success shows that the store is asked
    // before the server.
    offline.imap.port = 1;
    ok(store::upsert_folder(*engine->store, folder("a1", "Stored", model::FolderRole::other)));
    ok(runtime.block_on(create_server_folder(engine, offline, "Stored")));
    // On the server but not stored: no CREATE or SUBSCRIBE, the account is woken.
    ASSERT_TRUE(runtime.block_on(imap::create_mailbox(s, "Present")));
    // Taken before the call, so that a wake-up sent during it is not missed by the wait below.
    auto wake = account_wakeup(*engine, "a1");
    ok(runtime.block_on(create_server_folder(engine, a, "Present")));
    // The mailbox was made without a subscription, and finding it present must not add one.
    EXPECT_EQ(server().doveadm({"mailbox", "list", "-s", "-u", kUser}).find("Present"),
              std::string::npos);
    EXPECT_TRUE(runtime.block_on(wake.wait_for(std::chrono::seconds(5))));
    // Missing: created and subscribed.
    ok(runtime.block_on(create_server_folder(engine, a, "Fresh")));
    EXPECT_NE(server().doveadm({"mailbox", "list", "-s", "-u", kUser}).find("Fresh"),
              std::string::npos);
}

}  // namespace

namespace {

// The finder stops on a lost connection, told by the session's state and the
// IMAP layer's time-out, never by the wording of a server's refusal.
TEST_F(RemoteOpsTest, ALostConnectionIsToldByTheSessionNotTheText) {
    // A session that was never connected counts as lost whatever the error says.
    imap::ImapSession gone;
    EXPECT_TRUE(imap::connection_lost(gone, Error("anything")));
    auto s = direct();
    // No case creates this mailbox, so the server answers with a refusal. An answer, even a
    // negative one, shows that the connection still works.
    auto refused = runtime.block_on(imap::select_mailbox(s, "No such folder"));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(imap::connection_lost(s, refused.error()));
    // The text holds the very words a lost connection might be described with, yet the session is
    // alive, so the wording must not count.
    EXPECT_FALSE(imap::connection_lost(s, Error("NO io: connection lost 超时 断开")));
    EXPECT_TRUE(imap::connection_lost(s, imap::response_timeout_error()));
}

}  // namespace
