// Local drafts and the outbox over a real store: saving and loading drafts, the
// undo-send delay, cancelling, a refused send retried, and which files a draft
// may attach.
#include <gtest/gtest.h>

#include <fstream>

#include "commands_fixture.h"
#include "engine/drafts/outbox.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/folders.h"
#include "store/kv.h"
#include "store/outbox.h"
#include "store/settings.h"

namespace orvanta::commands::testing {
namespace {

namespace model = mail_core::model;
namespace store = mail_core::store;
namespace et = mail_core::engine::testing;
using mail_core::engine::EngineEvent;

// Whether the test sender refuses the next items, and how many it was handed.
std::atomic<bool> g_refuse{false};
// Counts attempts, including refused ones. Both values are atomic and at file scope, so the hook
// can use them from whichever thread runs it without capturing anything.
std::atomic<int> g_sent{0};

// Opens its own engine with a fake sender and two accounts. Only a1 has a drafts folder; a2 covers
// the case where there is no folder to announce a change for.
class DraftTest : public CommandsTest {
  protected:
    // The globals outlive a test, so they are reset before the engine that uses them exists.
    void SetUp() override {
        g_refuse = false;
        g_sent = 0;
        auto o = options();
        // The sender has to be in the options before the engine opens. The lambda captures nothing
        // on purpose of lifetime: captures of a coroutine lambda live in the lambda object, not in
        // the coroutine frame.
        o.hooks.send_outbox_item =
            [](std::shared_ptr<mail_core::engine::Engine>,
               model::Draft) -> mail_core::runtime::awaitable<mail_core::Result<void>> {
            ++g_sent;
            if (g_refuse)
                co_return mail_core::fail(mail_core::ErrorKind::other, "SMTP 错误：550 refused");
            co_return mail_core::Result<void>{};
        };
        engine = open_or_die(std::move(o));
        // Commands reach the engine through this slot, so it must be filled before the first one
        // is called.
        app_state.manage(AppState{engine});
        et::ok(store::upsert_account(*engine->store, et::account("a1")));
        et::ok(store::upsert_account(*engine->store, et::account("a2")));
        et::ok(store::upsert_folder(*engine->store,
                                    et::folder("a1", "Drafts", model::FolderRole::drafts)));
    }
    // extra is pasted in right after the subject, so it must be empty or begin with a comma, as in
    // , "id": "x".
    std::string draft_json(const std::string& account, const std::string& extra = "") {
        return R"({"accountId": ")" + account + R"(", "subject": "Hi")" + extra + "}";
    }
    // The statuses of all outbox events so far, oldest first, so a test can check the whole course
    // of an item.
    std::vector<model::OutboxStatus> reported() {
        std::vector<model::OutboxStatus> out;
        for (const auto& e : sink->of<EngineEvent::Outbox>()) out.push_back(e.item.status);
        return out;
    }
    // Returns when the pass is over, so its results can be checked on the next line.
    void outbox_pass() { runtime.block_on(mail_core::engine::run_outbox_pass(engine)); }
    // The time in milliseconds that the test clock starts at. It has to agree with the fixture's
    // clock, because the expected send times are worked out from it.
    const std::int64_t now = 1'700'000'000'000;
};

TEST_F(DraftTest, SaveLoadAndDeleteDrafts) {
    EXPECT_TRUE(ok("get_draft", R"({"draftId": "missing"})").is_null());

    const auto id = ok("save_draft", R"({"draft": )" + draft_json("a1") + "}").get<std::string>();
    // The id is a UUID in its text form: 32 hex digits and four hyphens make 36 characters, in
    // lower case.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    auto loaded = ok("get_draft", R"({"draftId": ")" + id + "\"}");
    EXPECT_EQ(loaded["id"], id);
    EXPECT_EQ(loaded["subject"], "Hi");
    EXPECT_EQ(sink->of<EngineEvent::Changed>(),
              (std::vector<EngineEvent::Changed>{{"a1", {"a1:Drafts"}}}));

    // Saving again replaces the row and forgets a server copy's place.
    et::ok(store::upsert_draft(*engine->store, id, "a1", model::Draft{}, "Drafts", 7, 1));
    clock->advance(5000);
    ok("save_draft",
       R"({"draft": )" + draft_json("a1", R"(, "id": ")" + id + R"(", "html": "<b>x</b>")") + "}");
    auto rows = store::load_drafts(*engine->store, std::nullopt);
    ASSERT_TRUE(rows);
    // One row shows that saving with an id replaced the draft instead of adding another.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).draft.html, "<b>x</b>");
    EXPECT_FALSE(rows->at(0).server_folder);
    EXPECT_FALSE(rows->at(0).server_uid);

    // An account without a drafts folder: stored, nothing announced.
    ok("save_draft", R"({"draft": )" + draft_json("a2") + "}");
    // Two events, one for each save in a1. The direct store write and the save in a2 add none.
    EXPECT_EQ(sink->of<EngineEvent::Changed>().size(), 2u);

    // Deleting a draft that does not exist succeeds quietly and announces nothing; the real
    // deletion below brings the third event.
    EXPECT_TRUE(ok("delete_draft", R"({"draftId": "missing"})").is_null());
    EXPECT_EQ(sink->of<EngineEvent::Changed>().size(), 2u);
    ok("delete_draft", R"({"draftId": ")" + id + "\"}");
    EXPECT_TRUE(ok("get_draft", R"({"draftId": ")" + id + "\"}").is_null());
    EXPECT_EQ(sink->of<EngineEvent::Changed>().size(), 3u);
}

TEST_F(DraftTest, SendWaitsForTheUndoDelayAndCancelReturnsTheDraft) {
    auto item = ok("send", R"({"draft": )" + draft_json("a1") + "}");
    // No settings have been stored yet, and the item is due at once.
    EXPECT_EQ(item["sendAt"], now);
    EXPECT_EQ(item["status"], "pending");
    EXPECT_FALSE(item.contains("error"));
    EXPECT_FALSE(item["draft"].contains("id"));
    // Sending signals the outbox worker. Taking the signal here also clears it.
    EXPECT_TRUE(engine->outbox_notifier.try_take());

    auto s = model::Settings{};
    s.undo_send_seconds = 15;
    et::ok(store::save_settings(*engine->store, s));
    auto delayed = ok("send", R"({"draft": )" + draft_json("a1") + "}");
    EXPECT_EQ(delayed["sendAt"], now + 15'000);
    // A send time given by the caller takes precedence over the 15 second delay, even one long
    // past. The account "ghost" is not in the store, so queueing does not depend on the account
    // existing.
    EXPECT_EQ(ok("send", R"({"draft": )" + draft_json("ghost") + R"(, "sendAt": 42})")["sendAt"],
              42);

    // The largest stored delay cannot push the time past the integer range.
    et::ok(store::kv_set(*engine->store, store::kSettingsKey,
                         R"({"undoSendSeconds": 9223372036854775807})"));
    // The seconds have to be capped before they are turned into milliseconds: 9223372036854775807
    // is the largest 64-bit value, and multiplying it by 1000 would overflow.
    EXPECT_EQ(ok("send", R"({"draft": )" + draft_json("a1") + "}")["sendAt"],
              now + model::kMaxUndoSendSeconds * 1000);

    const std::string id = delayed["id"];
    auto draft = ok("cancel_send", R"({"outboxId": ")" + id + "\"}");
    EXPECT_EQ(draft["subject"], "Hi");
    EXPECT_EQ(reported().back(), model::OutboxStatus::cancelled);
    // Cancelling removes the item, so a second attempt no longer finds it.
    EXPECT_EQ(rejected("cancel_send", R"({"outboxId": ")" + id + "\"}"), "发件箱里找不到这封邮件");

    // One the worker has claimed stays.
    const std::string first = item["id"];
    auto claimed = *store::load_outbox_item(*engine->store, first);
    ASSERT_TRUE(claimed);
    // Claims the item the way a worker would. From then on cancelling must fail and leave the row,
    // as the mail may already be on its way.
    ASSERT_TRUE(*store::claim_outbox_item(*engine->store, *claimed));
    EXPECT_EQ(rejected("cancel_send", R"({"outboxId": ")" + first + "\"}"),
              "邮件正在发送，无法撤回");
    EXPECT_TRUE(*store::load_outbox_item(*engine->store, first));

    // Listed by send time: 42 first; the sending one too.
    auto listed = ok("list_outbox");
    // Four items were queued and one was cancelled. The rest are due at 42, at now and at now plus
    // the longest delay, so the claimed one is second.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["sendAt"], 42);
    EXPECT_EQ(listed[1]["status"], "sending");
}

// Takes one item through refusal, retry and success. Retrying is allowed for failed items only, so
// the first attempt, while the item is still pending, is turned down.
TEST_F(DraftTest, ARefusedSendIsRetried) {
    const std::string id = ok("send", R"({"draft": )" + draft_json("a1") + "}")["id"];
    EXPECT_EQ(rejected("retry_send", R"({"outboxId": ")" + id + "\"}"),
              "只有发送失败的邮件可以重试");
    EXPECT_EQ(rejected("retry_send", R"({"outboxId": "nope"})"), "发件箱里找不到这封邮件");

    g_refuse = true;
    // The item is due at now and the clock has not moved, so this pass picks it up.
    outbox_pass();
    auto failed = ok("list_outbox");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["status"], "failed");
    EXPECT_EQ(failed[0]["error"], "SMTP 错误：550 refused");

    clock->advance(60'000);
    EXPECT_TRUE(ok("retry_send", R"({"outboxId": ")" + id + "\"}").is_null());
    auto again = ok("list_outbox");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["status"], "pending");
    // A retry is due at the current time, one minute after the first send, and the old error is
    // removed with it.
    EXPECT_EQ(again[0]["sendAt"], now + 60'000);
    EXPECT_FALSE(again[0].contains("error"));
    EXPECT_TRUE(engine->outbox_notifier.try_take());

    g_refuse = false;
    outbox_pass();
    // One refused attempt and one accepted. A sent item then leaves the outbox.
    EXPECT_EQ(g_sent, 2);
    EXPECT_EQ(ok("list_outbox"), Json::array());
    // The first three statuses come from the send and the refused pass, the last three from the
    // retry and the pass that succeeds.
    EXPECT_EQ(reported(), (std::vector<model::OutboxStatus>{
                              model::OutboxStatus::pending, model::OutboxStatus::sending,
                              model::OutboxStatus::failed, model::OutboxStatus::pending,
                              model::OutboxStatus::sending, model::OutboxStatus::sent}));
}

TEST_F(DraftTest, AttachmentsOnlyOfFilesTheUserChoseOrPasted) {
    const auto chosen = dir.path() / "chosen.txt";
    const auto other = dir.path() / "other.txt";
    std::ofstream(chosen) << "chosen";
    std::ofstream(other) << "other";
    // The display name f.txt differs from the real file names, which shows that the error texts
    // quote the name and not the path.
    auto with = [&](const std::filesystem::path& p) {
        return R"({"draft": )" +
               draft_json("a1", R"(, "attachments": [{"path": ")" + p.string() +
                                    R"(", "filename": "f.txt", "size": 5}])") +
               "}";
    };
    for (const char* command : {"save_draft", "send"}) {
        // The file exists and can be read, so the refusal is about the missing choice. Only the
        // start of the text is compared, because the reason follows the colon.
        EXPECT_TRUE(rejected(command, with(other)).starts_with("读取附件失败 f.txt：")) << command;
        EXPECT_TRUE(rejected(command, with("/etc/passwd")).starts_with("读取附件失败 f.txt："));
    }
    // A refused attachment must stop the command before it queues or announces anything.
    EXPECT_EQ(ok("list_outbox"), Json::array());
    EXPECT_TRUE(sink->events().empty());

    // One choice covers both the save and the send below, unlike a save path, which is used up by
    // a single export.
    platform.choose_files({chosen});
    ok("save_draft", with(chosen));
    ok("send", with(chosen));

    // A file on the pasteboard is chosen only when the user pasted it: the page
    // reading the pasteboard by itself does not make it attachable.
    platform.pasteboard = std::vector<std::optional<std::string>>{"file://" + other.string()};
    // The command turns the file URL into a plain path and returns it even without a paste; what
    // is missing is the right to attach it.
    EXPECT_EQ(ok("clipboard_file_paths"), Json::array({other.string()}));
    EXPECT_TRUE(rejected("save_draft", with(other)).starts_with("读取附件失败 f.txt："));
    platform.user_pastes();
    // The paste takes effect when the pasteboard is read after it, so this second read is what
    // makes the file attachable.
    EXPECT_EQ(ok("clipboard_file_paths"), Json::array({other.string()}));
    ok("save_draft", with(other));

    // One paste chooses what the pasteboard held then, once.
    const auto later = dir.path() / "later.txt";
    std::ofstream(later) << "later";
    // The earlier paste was spent on the previous content. The new file can be listed, but sending
    // it is refused until the user pastes again.
    platform.pasteboard = std::vector<std::optional<std::string>>{"file://" + later.string()};
    EXPECT_EQ(ok("clipboard_file_paths"), Json::array({later.string()}));
    EXPECT_TRUE(rejected("send", with(later)).starts_with("读取附件失败 f.txt："));
}

}  // namespace
}  // namespace orvanta::commands::testing
