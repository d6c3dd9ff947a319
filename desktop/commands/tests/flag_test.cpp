// Read and starred states, pins, snoozes, trash, spam and moves: the store and
// the events at once, the server's part through the account's worker.
#include <gtest/gtest.h>

#include "engine/core/remote_queue.h"
#include "engine/core/startup.h"
#include "mail_fixture.h"
#include "store/drafts.h"
#include "store/pending_remote.h"

namespace orvanta::commands::testing {
namespace {

namespace model = mail_core::model;
namespace store = mail_core::store;
using mail_core::engine::EngineEvent;
using mail_core::engine::MoveTarget;
using mail_core::engine::RemoteOp;

// The store and events alone; the recording worker keeps the jobs it is handed.
class FlagTest : public CommandsTest {
  protected:
    // Both accounts get an inbox, but the trash folder and the plain folder "Work" belong to a1
    // alone. The tests rely on that gap: a2 supplies the message that may not be moved into one of
    // a1's folders.
    void SetUp() override {
        CommandsTest::SetUp();
        for (const char* a : {"a1", "a2"}) {
            et::ok(store::upsert_account(*engine->store, et::account(a)));
            et::ok(store::upsert_folder(*engine->store,
                                        et::folder(a, "INBOX", model::FolderRole::inbox)));
        }
        et::ok(store::upsert_folder(*engine->store,
                                    et::folder("a1", "Trash", model::FolderRole::trash)));
        et::ok(store::upsert_folder(*engine->store,
                                    et::folder("a1", "Work", model::FolderRole::other)));
    }
    // Stores one message row and returns its id, the handle the commands take. The Message-ID
    // header is built from the uid, so uid 2 gives <2@x>; a uid used twice in one test would
    // repeat the header.
    std::string put(const std::string& folder_id, const std::string& account, std::uint32_t uid) {
        auto m = et::message(folder_id, account, uid);
        m.extra.message_id_header = "<" + std::to_string(uid) + "@x>";
        et::ok(store::upsert_message(*engine->store, m));
        return m.summary.id;
    }
    // The load result has two layers, a failed read and a row that is not there. Either one fails
    // the test with the id, and the default summary lets the caller go on without dereferencing
    // nothing.
    model::MessageSummary summary(const std::string& id) {
        auto m = store::load_message(*engine->store, id);
        EXPECT_TRUE(m && *m) << id;
        return m && *m ? (*m)->summary : model::MessageSummary{};
    }
    // A failed read counts as not stored, the same as a missing row.
    bool stored(const std::string& id) {
        auto m = store::load_message(*engine->store, id);
        return m && *m;
    }
    // 99 stands for a failed read. No test expects that many rows, so the error shows up as a
    // wrong count.
    std::size_t pending_rows() {
        auto rows = store::load_pending_remote_rows(*engine->store);
        return rows ? rows->size() : 99;
    }
    // Copies the operations out under the lock, because jobs are added while the test runs.
    // Callers then compare their own copy without holding the mutex. The order is that of arrival.
    std::vector<RemoteOp> job_ops() {
        std::lock_guard lock(hooks->mutex);
        std::vector<RemoteOp> out;
        for (const auto& j : hooks->jobs) out.push_back(j.op);
        return out;
    }
};

TEST_F(FlagTest, SeenAndFlaggedAreWrittenAnnouncedPerAccountAndQueued) {
    const auto m1 = put("a1:INBOX", "a1", 1);
    const auto m2 = put("a1:Work", "a1", 2);
    const auto m3 = put("a2:INBOX", "a2", 3);
    // An empty list is a valid call: it answers null and emits no event.
    EXPECT_TRUE(ok("set_seen", R"({"messageIds": [], "seen": true})").is_null());
    EXPECT_TRUE(sink->events().empty());

    // "local:d1" and "nope" have no stored message here. They are passed over without an error,
    // and the three real ids around them are still changed.
    ok("set_seen", R"({"messageIds": ["local:d1", ")" + m1 + R"(", "nope", ")" + m2 + R"(", ")" +
                       m3 + R"("], "seen": false})");
    EXPECT_FALSE(summary(m1).seen);
    EXPECT_FALSE(summary(m3).seen);
    EXPECT_EQ(
        sink->of<EngineEvent::Changed>(),
        (std::vector<EngineEvent::Changed>{{"a1", {"a1:INBOX", "a1:Work"}}, {"a2", {"a2:INBOX"}}}));
    // Jobs reach the recording worker after the command has answered, so the count has to be
    // waited for. Three messages give two jobs, one for each account: a1's two folders share a job
    // just as they share an event.
    ASSERT_TRUE(hooks->wait_until([&] { return hooks->jobs.size() == 2; }));

    ok("set_flagged", R"({"messageIds": [")" + m2 + R"("], "flagged": true})");
    EXPECT_TRUE(summary(m2).flagged);
    ASSERT_TRUE(hooks->wait_until([&] { return hooks->jobs.size() == 3; }));
    // The newest job is last. The operation carries the wanted state together with the IMAP flag
    // name, so clearing a flag differs from setting it only in the boolean.
    EXPECT_EQ(job_ops().back(), (RemoteOp{RemoteOp::Flag{true, "\\Flagged"}}));
    // Flag changes are never persisted.
    EXPECT_EQ(pending_rows(), 0u);

    // An argument that cannot be read changes nothing.
    EXPECT_EQ(rejected("set_seen", R"({"messageIds": [")" + m1 + R"("]})"),
              "invalid args `seen` for command `set_seen`: command set_seen missing required key "
              "seen");
    // m1 was made unread above, so a command that filled in the missing key as true would be
    // caught here.
    EXPECT_FALSE(summary(m1).seen);
}

// Pins and snoozes change the store and emit events but hand no job to the worker.
TEST_F(FlagTest, PinsAndSnoozesStayLocal) {
    const auto ids =
        std::vector{put("a1:INBOX", "a1", 1), put("a1:INBOX", "a1", 2), put("a1:INBOX", "a1", 3)};
    const std::string list = R"([")" + ids[0] + R"(", ")" + ids[1] + R"(", ")" + ids[2] + R"("])";
    ok("set_pinned", R"({"messageIds": )" + list + R"(, "pinned": true})");
    for (const auto& id : ids) EXPECT_TRUE(summary(id).pinned);
    // A pin announces one change per message, not one per account as set_seen does: three ids in
    // the same folder give three events.
    EXPECT_EQ(sink->of<EngineEvent::Changed>().size(), 3u);

    // Each text is pasted in as raw JSON, so the first is a quoted string and the second a
    // fraction. Only a whole number is accepted, even where the string holds nothing but digits.
    for (const char* bad : {R"("1700000000000")", "1.5"}) {
        EXPECT_TRUE(rejected("snooze", R"({"messageIds": )" + list + R"(, "until": )" + bad + "}")
                        .starts_with("invalid args `until` for command `snooze`: "))
            << bad;
    }
    // This time must still lie ahead when the wake pass runs below, since ids[2] is expected to
    // stay snoozed after it.
    ok("snooze", R"({"messageIds": )" + list + R"(, "until": 1800000000000})");
    EXPECT_EQ(summary(ids[0]).snooze_until, 1800000000000);
    EXPECT_EQ(sink->of<EngineEvent::Changed>().size(), 6u);
    ok("unsnooze", R"({"messageIds": [")" + ids[0] + R"("]})");
    EXPECT_FALSE(summary(ids[0]).snooze_until);
    // Three pins and three snoozes made six events; the explicit unsnooze adds none.
    EXPECT_EQ(sink->of<EngineEvent::Changed>().size(), 6u);

    // A time already past ends at the snooze worker's next pass.
    ok("snooze", R"({"messageIds": [")" + ids[1] + R"("], "until": 5})");
    EXPECT_TRUE(job_ops().empty());
    EXPECT_EQ(pending_rows(), 0u);
    // The pass is run directly, so the test waits for no timer. It ends the snooze on ids[1],
    // whose time is 5, and leaves ids[2] alone.
    mail_core::engine::wake_snoozed_messages(*engine);
    EXPECT_FALSE(summary(ids[1]).snooze_until);
    EXPECT_TRUE(summary(ids[2]).snooze_until);
}

// One call meets four kinds of id: a local draft is deleted, a message outside the trash is moved
// there, a message already in the trash is removed for good, and an unknown id is passed over.
TEST_F(FlagTest, TrashMovesOthersAndDeletesWhatIsInTheTrash) {
    et::ok(store::upsert_folder(*engine->store,
                                et::folder("a1", "Drafts", model::FolderRole::drafts)));
    et::ok(store::upsert_draft(*engine->store, "d1", "a1", et::draft("a1"), std::nullopt,
                               std::nullopt, 1));
    const auto inbox = put("a1:INBOX", "a1", 1);
    const auto in_trash = put("a1:Trash", "a1", 2);
    // A draft exists only in the store, so marking it seen gives the server nothing to do.
    ok("set_seen", R"({"messageIds": ["local:d1"], "seen": true})");
    EXPECT_TRUE(job_ops().empty());

    ok("trash",
       R"({"messageIds": ["local:d1", ")" + in_trash + R"(", ")" + inbox + R"(", "nope"]})");
    EXPECT_FALSE(*store::load_draft(*engine->store, "d1"));
    EXPECT_FALSE(stored(inbox));
    EXPECT_FALSE(stored(in_trash));
    // The move was queued first, then the deletion for good; both persisted.
    ASSERT_TRUE(hooks->wait_until([&] { return hooks->jobs.size() == 2; }));
    // The message in the trash comes before the inbox one in the argument, yet the move is queued
    // first. The order follows the kind of work, not the list.
    const auto ops = job_ops();
    // The target is named by role, not by path.
    EXPECT_EQ(ops[0],
              (RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Role{model::FolderRole::trash}}}}));
    EXPECT_EQ(ops[1], (RemoteOp{RemoteOp::Expunge{}}));
    EXPECT_EQ(pending_rows(), 2u);
    // Drafts, moved messages and deleted messages each announce their own change, so a1 appears
    // three times instead of once with three folders.
    EXPECT_EQ(sink->of<EngineEvent::Changed>(),
              (std::vector<EngineEvent::Changed>{
                  {"a1", {"a1:Drafts"}}, {"a1", {"a1:INBOX"}}, {"a1", {"a1:Trash"}}}));
}

TEST_F(FlagTest, SpamAndMovesRefuseWhatTheyCannotDo) {
    const auto m1 = put("a1:INBOX", "a1", 1);
    const auto m2 = put("a2:INBOX", "a2", 2);
    struct Case {
        const char* command;
        std::string args;
        const char* text;
    };
    // Ids that match no message count as an empty selection. In the last case one message from a2
    // is enough to refuse the whole move, including m1, which could have gone by itself.
    const std::vector<Case> cases{
        {"mark_spam", R"({"messageIds": []})", "没有选中邮件"},
        {"mark_spam", R"({"messageIds": ["x", "y"]})", "没有选中邮件"},
        {"move_messages", R"({"messageIds": [")" + m1 + R"("], "folderId": "a1:Nowhere"})",
         "目标文件夹不存在"},
        {"move_messages", R"({"messageIds": ["x"], "folderId": "a1:Work"})", "没有选中邮件"},
        {"move_messages",
         R"({"messageIds": [")" + m1 + R"(", ")" + m2 + R"("], "folderId": "a1:Work"})",
         "不能把其他账号的邮件移动到这个文件夹"},
    };
    for (const auto& c : cases) EXPECT_EQ(rejected(c.command, c.args), c.text) << c.args;
    // The refusals have to leave the store, the pending rows and the events untouched, because the
    // successful calls below reuse both messages and compare the full event list.
    EXPECT_TRUE(stored(m1));
    EXPECT_TRUE(stored(m2));
    EXPECT_EQ(pending_rows(), 0u);
    EXPECT_TRUE(sink->events().empty());

    ok("move_messages", R"({"messageIds": [")" + m1 + R"("], "folderId": "a1:Work"})");
    EXPECT_FALSE(stored(m1));
    // No folder with a spam role is stored for a2. The message still leaves the local store at
    // once and a job is queued for the server.
    ok("mark_spam", R"({"messageIds": [")" + m2 + R"("]})");
    EXPECT_FALSE(stored(m2));
    ASSERT_TRUE(hooks->wait_until([&] { return hooks->jobs.size() == 2; }));
    // The folder id "a1:Work" becomes the bare path "Work" in the job; the account prefix is not
    // part of the server's name.
    EXPECT_EQ(job_ops()[0], (RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Path{"Work"}}}}));
    // Only the folder a message left is announced, not the one it goes to.
    EXPECT_EQ(sink->of<EngineEvent::Changed>(),
              (std::vector<EngineEvent::Changed>{{"a1", {"a1:INBOX"}}, {"a2", {"a2:INBOX"}}}));
}

TEST_F(FlagTest, SyncNowWakesTheAccountOrEveryAccount) {
    auto disabled = et::account("a3");
    disabled.enabled = false;
    et::ok(store::upsert_account(*engine->store, disabled));
    // try_take uses up a waiting signal. Both handles are emptied after the first sync_now, so
    // what the second round finds can only come from the call that names a3.
    auto w1 = mail_core::engine::account_wakeup(*engine, "a1");
    auto w3 = mail_core::engine::account_wakeup(*engine, "a3");
    EXPECT_TRUE(ok("sync_now").is_null());
    EXPECT_TRUE(w1.try_take());
    // A disabled account is woken too, both by the call without an account and by the one that
    // names it.
    EXPECT_TRUE(w3.try_take());
    ok("sync_now", R"({"accountId": "a3"})");
    EXPECT_FALSE(w1.try_take());
    EXPECT_TRUE(w3.try_take());
}

// The same commands with the engine's own worker, against Dovecot.
class FlagServerTest : public MailCommandsTest {
  protected:
    // Set in the constructor because gtest runs it before SetUp, so the choice is already made
    // when the fixture starts.
    FlagServerTest() { real_worker = true; }
    // Blocks until a1's remote queue is idle. Any look at the server has to come after this, since
    // the commands answer before the server's part is done.
    void idle() { runtime.block_on(mail_core::engine::await_remote_queue_idle(*engine, "a1")); }
};

TEST_F(FlagServerTest, FlagsAndMovesReachTheServer) {
    deliver("flag1");
    deliver("move1");
    server().doveadm({"mailbox", "create", "-u", alice().login, "Projects"});
    // The mailbox must be known to the store as well as to the server: move_messages refuses a
    // folder id that has no stored row.
    et::ok(store::upsert_folder(*engine->store,
                                et::folder("a1", "Projects", model::FolderRole::other)));

    ok("set_flagged", R"({"messageIds": ["m-flag1"], "flagged": true})");
    ok("set_seen", R"({"messageIds": ["m-flag1"], "seen": true})");
    idle();
    const auto flags = server_flags("INBOX", "flag1");
    EXPECT_NE(flags.find("\\Flagged"), std::string::npos) << flags;
    EXPECT_NE(flags.find("\\Seen"), std::string::npos) << flags;

    ok("move_messages", R"({"messageIds": ["m-move1"], "folderId": "a1:Projects"})");
    idle();
    // A uid of 0 means the message is not in that mailbox, so the two checks together show a move
    // and not a copy.
    EXPECT_GT(server_uid("Projects", "move1"), 0u);
    EXPECT_EQ(server_uid("INBOX", "move1"), 0u);
    // A move is persisted when it is queued. An empty table shows that its row was removed once
    // the server had done the work.
    auto rows = store::load_pending_remote_rows(*engine->store);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
}

}  // namespace
}  // namespace orvanta::commands::testing
