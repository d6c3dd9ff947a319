// Block-list commands and restoring blocked mail against Dovecot.
#include <gtest/gtest.h>

#include "mail_commands_fixture.h"
#include "store/block_list.h"
#include "store/settings.h"

namespace orvanta::commands::testing {
namespace {

using mail_core::engine::EngineEvent;

// Drives the block-list commands against a live Dovecot account and the local store, and checks
// both: where messages lie on the server, and which rules and log entries were kept. A selection
// of message ids becomes a pattern, the pattern a rule, and with applyExisting the rule also acts
// on mail that is already there. The stored settings choose between trash, junk and delete, so a
// test sets the action before it blocks. Tests that look at the results call idle() after
// blocking, then pass an entry from log() to restore_blocked.
class BlockCommandsTest : public MailCommandsTest {
  protected:
    // A folder on the server and in the store.
    void make_folder(const std::string& path, model::FolderRole role) {
        // The result of the creation is ignored, so a mailbox that exists already does no harm:
        // the select that follows works for both cases.
        auto s = direct();
        (void)runtime.block_on(mail_core::imap::create_mailbox(s, path));
        auto st = runtime.block_on(mail_core::imap::select_mailbox(s, path));
        runtime.block_on(mail_core::imap::imap_logout(std::move(s)));
        auto f = et::folder("a1", path, role);
        // IMAP UIDs hold only under one UIDVALIDITY, so the stored folder takes the server's
        // value. If the select failed, the value from et::folder stays.
        if (st) f.uidvalidity = st->uidvalidity;
        et::ok(store::upsert_folder(*engine->store, f));
    }
    // Saves a fresh Settings object with only the action changed, so settings that a test stored
    // earlier go back to their defaults.
    void set_block_action(model::BlockAction action) {
        model::Settings s;
        s.block_action = action;
        et::ok(store::save_settings(*engine->store, s));
    }
    // Without an account argument accountId is sent as JSON null instead of being left out.
    static std::string senders(const std::vector<std::string>& ids, const std::string& scope,
                               bool apply, Json account = Json(nullptr)) {
        return Json{
            {"messageIds", ids}, {"scope", scope}, {"applyExisting", apply}, {"accountId", account}}
            .dump();
    }
    // Returns a snapshot: entries do not change when a restore succeeds, so a test has to call
    // log() again to see the new restored flag.
    std::vector<Json> log(int limit = 100) {
        auto l = ok("list_block_log", Json{{"limit", limit}}.dump());
        return {l.begin(), l.end()};
    }
    std::string restore(const Json& entry, bool remove_rule) {
        return Json{{"logId", entry["id"]}, {"removeRule", remove_rule}}.dump();
    }
};

TEST_F(BlockCommandsTest, TrashActionMovesInboxAndArchiveMailAndRestoreBringsItBack) {
    store_alice();
    make_folder("Trash", model::FolderRole::trash);
    auto inbox = seed("INBOX", model::FolderRole::inbox, "t1@x", "Spam.Er+promo@gmail.com");
    seed("Archive", model::FolderRole::archive, "t2@x", "spamer@googlemail.com");
    seed("Sent", model::FolderRole::sent, "t3@x", "spamer@gmail.com");

    auto preview = ok("preview_block", senders({inbox.summary.id}, "address", false));
    // The count is 2, not 3: the messages in INBOX and Archive count, the one in Sent does not,
    // although its sender matches too.
    EXPECT_EQ(preview,
              (Json{{"pattern", "spamer@gmail.com"}, {"scope", "address"}, {"existingCount", 2}}));
    auto blocked = ok("block_senders", senders({inbox.summary.id}, "address", true));
    EXPECT_EQ(blocked["affected"], 2);
    EXPECT_EQ(blocked["rule"]["pattern"], "spamer@gmail.com");
    idle();
    EXPECT_EQ(on_server("Trash", "t1@x"), 1u);
    EXPECT_EQ(on_server("Trash", "t2@x"), 1u);
    // Sent mail stays where it is even when the rule is applied to existing mail.
    EXPECT_EQ(on_server("Sent", "t3@x"), 1u);
    auto entries = log();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_EQ(e["action"], "trash");
        EXPECT_EQ(e["destFolderId"], "a1:Trash");
        EXPECT_EQ(e["restored"], false);
    }
    // Applying the rule to existing mail raises its hit counter, by one for each of the two moved
    // messages.
    EXPECT_EQ(ok("list_blocklist")[0]["hits"], 2);
    // The same pattern typed in returns the same rule.
    EXPECT_EQ(ok("add_block_rule", R"({"pattern":"spamer@gmail.com"})")["id"],
              blocked["rule"]["id"]);

    // The two entries may come in either order, so the one for t1 is found by its Message-ID
    // header.
    const auto& t1 = entries[0]["messageIdHeader"] == "<t1@x>" ? entries[0] : entries[1];
    // With removeRule set, one call has three effects, checked below: the message returns to its
    // original folder, its Message-ID is recorded as allowed, and the rule disappears.
    EXPECT_EQ(ok("restore_blocked", restore(t1, true)), Json(nullptr));
    EXPECT_EQ(on_server("INBOX", "t1@x"), 1u);
    EXPECT_EQ(on_server("Trash", "t1@x"), 0u);
    EXPECT_TRUE(*store::is_message_allowed(*engine->store, "<t1@x>"));
    EXPECT_TRUE(ok("list_blocklist").empty());
    bool restored = false;
    for (const auto& e : log())
        if (e["id"] == t1["id"]) restored = e["restored"];
    EXPECT_TRUE(restored);
    // Again: no server work, still fine, also with the rule already gone.
    EXPECT_EQ(ok("restore_blocked", restore(t1, true)), Json(nullptr));
}

// The delete action destroys every message the preview counts (Inbox,
// archive and all-mail alike), and a deleted message cannot be restored.
TEST_F(BlockCommandsTest, DeleteActionDestroysWhatThePreviewCountsAndCannotBeRestored) {
    store_alice();
    // Has to come before block_senders, which would otherwise run with the action stored until
    // then.
    set_block_action(model::BlockAction::delete_);
    auto inbox = seed("INBOX", model::FolderRole::inbox, "d1@x", "a@news.bad.example");
    seed("Archive", model::FolderRole::archive, "d2@x", "b@news.bad.example");
    seed("All Mail", model::FolderRole::all, "d3@x", "c@news.bad.example");

    auto preview = ok("preview_block", senders({inbox.summary.id}, "domain", false));
    // The domain pattern keeps the full host of the selected sender, @news.bad.example and not
    // @bad.example. The preview named no account, but the counts agree because a1 holds all the
    // mail here.
    auto blocked = ok("block_senders", senders({inbox.summary.id}, "domain", true, "a1"));
    EXPECT_EQ(blocked["rule"]["pattern"], "@news.bad.example");
    EXPECT_EQ(blocked["rule"]["accountId"], "a1");
    EXPECT_EQ(blocked["affected"], 3);
    EXPECT_EQ(blocked["affected"], preview["existingCount"]);
    idle();
    EXPECT_EQ(on_server("INBOX", "d1@x"), 0u);
    EXPECT_EQ(on_server("Archive", "d2@x"), 0u);
    EXPECT_EQ(on_server("All Mail", "d3@x"), 0u);
    // The message is gone from the local store as well; the arrow reaches through the successful
    // read to the empty optional.
    EXPECT_FALSE(store::load_message(*engine->store, "m-d2@x")->has_value());
    auto entries = log();
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry["action"], "delete");
        // A deletion has no destination, so the key is absent and not null.
        EXPECT_FALSE(entry.contains("destFolderId"));
    }
    EXPECT_EQ(rejected("restore_blocked", restore(entries[0], false)),
              "这封邮件已被彻底删除，无法恢复");
}

TEST_F(BlockCommandsTest, RestoreOfMailEmptiedMeanwhileFailsWithAnEvent) {
    store_alice();
    set_block_action(model::BlockAction::junk);
    make_folder("Junk", model::FolderRole::junk);
    auto inbox = seed("INBOX", model::FolderRole::inbox, "j1@x", "x@junk.example");
    ok("block_senders", senders({inbox.summary.id}, "address", true));
    idle();
    auto entries = log();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["destFolderId"], "a1:Junk");
    // Empties the folder directly on the server, so the log entry still points to a message in
    // Junk that no longer exists.
    server_->doveadm({"expunge", "-u", alice().login, "mailbox", "Junk", "all"});
    const std::string text = rejected("restore_blocked", restore(entries[0], false));
    EXPECT_EQ(text, "服务器上找不到这封邮件，可能已被清空");
    // The failure is reported twice: as the command's rejection, and as an event carrying the same
    // text behind a prefix.
    auto failed = sink->of<EngineEvent::OpFailed>();
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back().message, "恢复邮件失败：" + text);
    // A failed restore leaves the entry marked as not restored.
    EXPECT_EQ(log()[0]["restored"], false);
    EXPECT_EQ(rejected("restore_blocked", R"({"logId":"nope","removeRule":false})"),
              "找不到这条拦截记录");
}

TEST_F(BlockCommandsTest, SelectionsThatCannotBeBlocked) {
    store_alice();
    et::ok(
        store::upsert_folder(*engine->store, et::folder("a1", "INBOX", model::FolderRole::inbox)));
    // These messages exist only in the store. The second sender's domain is a subdomain of the
    // first one's, which matters for the last two checks.
    auto one = et::message("a1:INBOX", "a1", 1);
    one.summary.from = {std::nullopt, "a@one.example"};
    auto two = et::message("a1:INBOX", "a1", 2);
    two.summary.from = {std::nullopt, "b@two.one.example"};
    auto none = et::message("a1:INBOX", "a1", 3);
    none.summary.from = {std::nullopt, "not an address"};
    for (const auto& m : {one, two, none}) et::ok(store::upsert_message(*engine->store, m));
    EXPECT_EQ(rejected("block_senders", senders({}, "address", false)), "请先选择要拉黑的邮件");
    EXPECT_EQ(rejected("preview_block", senders({"missing"}, "address", false)),
              "邮件不存在，可能已被删除");
    EXPECT_EQ(rejected("preview_block", senders({none.summary.id}, "address", false)),
              "这封邮件没有可用的发件人地址");
    // One selection has to yield one pattern. These two give @one.example and @two.one.example, so
    // the command refuses even though the first pattern would cover both.
    EXPECT_EQ(rejected("preview_block", senders({one.summary.id, two.summary.id}, "domain", false)),
              "选中的邮件来自不同发件人，请分开拉黑");
    EXPECT_EQ(rejected("block_senders", senders({one.summary.id}, "address", false, "nobody")),
              "找不到这个账号，可能已被删除");
    // "sender" is not a known scope; the test asks only for a rejection with some text, not for
    // its wording.
    EXPECT_NE(rejected("block_senders", senders({one.summary.id}, "sender", false)), "");
    // A one-key object names the scope as well.
    auto p = ok("preview_block",
                Json{{"messageIds", {one.summary.id}}, {"scope", {{"domain", nullptr}}}}.dump());
    EXPECT_EQ(p["pattern"], "@one.example");
    EXPECT_EQ(p["existingCount"], 2);
}

TEST_F(BlockCommandsTest, TypedAndImportedPatterns) {
    store_alice();
    // Surrounding blanks and upper case are removed. The dot in bad.guy stays, unlike in the Gmail
    // addresses above.
    auto typed = ok("add_block_rule", R"({"pattern":"  Bad.Guy@Example.COM "})");
    EXPECT_EQ(typed["pattern"], "bad.guy@example.com");
    EXPECT_FALSE(typed.contains("accountId"));
    EXPECT_EQ(ok("add_block_rule", R"({"pattern":"bad.guy@example.com"})")["id"], typed["id"]);
    // The account is part of a rule's identity: the same pattern limited to a1 is a second rule
    // beside the one without an account.
    EXPECT_NE(ok("add_block_rule", R"({"pattern":"bad.guy@example.com","accountId":"a1"})")["id"],
              typed["id"]);
    // Only the start of the message is compared, as it goes on with examples of the format.
    const std::string format = rejected("add_block_rule", R"({"pattern":"@"})");
    EXPECT_TRUE(format.starts_with("格式不对：邮箱写作 ")) << format;
    EXPECT_EQ(rejected("add_block_rule", R"({"pattern":"   "})"), "请输入要拉黑的邮箱地址或域名");

    auto imported = ok("import_block_rules",
                       Json{{"lines",
                             {" new@example.org", "new@example.org", "", "  ", "@@double.example",
                              " not valid ", "@Sub.Domain.example", "bad.guy@example.com"}}}
                           .dump());
    EXPECT_EQ(
        imported,
        (Json{{"added", 2}, {"existing", 2}, {"invalid", {"@@double.example", "not valid"}}}));
    auto rules = ok("list_blocklist");
    // Two typed rules, one of them limited to a1, plus the two imported.
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rejected("import_block_rules", R"({"lines":["a@b.example"],"accountId":"nobody"})"),
              "找不到这个账号，可能已被删除");

    const std::string remove = Json{{"ruleId", typed["id"]}}.dump();
    // Removing a rule a second time is an error, whereas restoring an entry twice is not.
    EXPECT_EQ(ok("remove_block_rule", remove), Json(nullptr));
    EXPECT_EQ(rejected("remove_block_rule", remove), "找不到这条屏蔽规则");
}

TEST_F(BlockCommandsTest, LogLimitIsClamped) {
    store_alice();
    for (int i = 0; i < 3; ++i) {
        // Both numbers, i and 100 + i, grow with each entry, which makes l2 the newest.
        model::BlockLogEntry e{
            "l" + std::to_string(i),   "r",   "a1",         "x@y.example", "s", i,
            model::BlockAction::trash, false, std::nullopt, std::nullopt};
        et::ok(store::insert_block_log_entry(*engine->store, e, 100 + i));
    }
    // A limit of 0 is raised to 1, and the one entry returned is the newest. With 500 all three
    // come back.
    EXPECT_EQ(log(0).size(), 1u);
    EXPECT_EQ(log(0)[0]["id"], "l2");
    EXPECT_EQ(log(500).size(), 3u);
    // An entry stored without a Message-ID header omits the key.
    EXPECT_FALSE(log()[0].contains("messageIdHeader"));
}

}  // namespace
}  // namespace orvanta::commands::testing
