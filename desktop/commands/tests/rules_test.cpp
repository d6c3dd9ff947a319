// Inbox rule commands against Dovecot: saving, previewing and applying rules to
// the mail already in the Inbox, with the hits counted once the server moved it.
#include "store/rules.h"

#include <gtest/gtest.h>

#include "mail_commands_fixture.h"

namespace orvanta::commands::testing {
namespace {

class RuleCommandsTest : public MailCommandsTest {
  protected:
    // Builds the JSON text of an add_rule call. With the default null account the rule belongs to
    // no single account, and the saved record then has no accountId key.
    static std::string add_args(Json conditions, Json action, bool apply,
                                Json account = Json(nullptr)) {
        return Json{{"accountId", account},
                    {"conditions", conditions},
                    {"action", action},
                    {"applyExisting", apply}}
            .dump();
    }
    // Reads the rule straight from the store, past the commands. Both the read and the presence of
    // the rule are checked; on failure the test is marked failed and gets an empty rule instead of
    // dereferencing nothing.
    model::MailRule stored_rule(const std::string& id) {
        auto r = store::get_rule(*engine->store, id);
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : model::MailRule{};
    }
};

TEST_F(RuleCommandsTest, AddWithApplyMovesInboxMailOnTheServerAndCountsHits) {
    store_alice();
    // Only r1 should match: its sender is in a subdomain of work.example and it lies in the Inbox.
    // r2 has another domain, and r3 has the right domain but lies in Sent.
    seed("INBOX", model::FolderRole::inbox, "r1@x", "Boss@Sub.Work.example", "Weekly report");
    seed("INBOX", model::FolderRole::inbox, "r2@x", "friend@elsewhere.example", "Hi");
    seed("Sent", model::FolderRole::sent, "r3@x", "boss@work.example", "Sent report");

    // The domain is normalised before matching: "@@WORK.Example" becomes "work.example", which
    // also covers "Sub.Work.example". Nothing is saved by a preview.
    EXPECT_EQ(ok("preview_rule", Json{{"conditions", {{"fromDomain", "@@WORK.Example"}}}}.dump()),
              Json(1));
    // Surrounding blanks are trimmed, and the blank fromAddress is dropped from the saved
    // conditions instead of matching everything or failing.
    auto saved = ok("add_rule", add_args({{"fromDomain", " @@WORK.Example "}, {"fromAddress", " "}},
                                         {{"kind", "newFolder"}, {"name", "Reports"}}, true));
    EXPECT_EQ(saved["affected"], 1);
    const auto& rule = saved["rule"];
    EXPECT_EQ(rule["conditions"], (Json{{"fromDomain", "work.example"}}));
    // A newFolder action is stored as a plain folder action with the resulting path, so later runs
    // of the rule refer to the folder by path.
    EXPECT_EQ(rule["action"], (Json{{"kind", "folder"}, {"path", "Reports"}}));
    EXPECT_FALSE(rule.contains("accountId"));
    EXPECT_FALSE(rule.contains("lastHitAt"));
    // affected already says 1 while hits is still 0, because a hit counts only after the server
    // has moved the message.
    EXPECT_EQ(rule["hits"], 0);

    // The move runs after the command has answered, so the server and the counters can be checked
    // only once the work has settled.
    idle();
    EXPECT_EQ(on_server("Reports", "r1@x"), 1u);
    EXPECT_EQ(on_server("INBOX", "r1@x"), 0u);
    EXPECT_EQ(on_server("INBOX", "r2@x"), 1u);
    EXPECT_EQ(on_server("Sent", "r3@x"), 1u);
    auto after = stored_rule(rule["id"]);
    EXPECT_EQ(after.hits, 1);
    EXPECT_TRUE(after.last_hit_at.has_value());
    // The listing must equal the stored record, including the hit counters that changed after
    // add_rule answered.
    EXPECT_EQ(ok("list_rules"), Json::array({mail_core::model::json::to_json(after)}));
}

TEST_F(RuleCommandsTest, PreviewCountsOnlyEnabledInboxMail) {
    store_alice();
    // Folders and messages are written to the store directly, since a preview counts stored rows
    // and needs no message on the server.
    et::ok(
        store::upsert_folder(*engine->store, et::folder("a1", "INBOX", model::FolderRole::inbox)));
    et::ok(store::upsert_folder(*engine->store,
                                et::folder("a1", "Archive", model::FolderRole::archive)));
    // Both subjects match "über" regardless of case, including the non-ASCII first letter, so only
    // the folder separates the counted message from the other.
    auto in_inbox = et::message("a1:INBOX", "a1", 1);
    in_inbox.summary.subject = "ÜBER Sale";
    auto archived = et::message("a1:Archive", "a1", 2);
    archived.summary.subject = "über sale";
    et::ok(store::upsert_message(*engine->store, in_inbox));
    et::ok(store::upsert_message(*engine->store, archived));
    const std::string args = Json{{"conditions", {{"subjectContains", "über"}}}}.dump();
    EXPECT_EQ(ok("preview_rule", args), Json(1));
    EXPECT_EQ(ok("preview_rule",
                 Json{{"conditions", {{"subjectContains", "über"}}}, {"accountId", "a1"}}.dump()),
              Json(1));
    // Disabling the account takes the same preview from 1 to 0 although the message row is still
    // stored.
    ok("set_account_enabled", R"({"accountId":"a1","enabled":false})");
    EXPECT_EQ(ok("preview_rule", args), Json(0));
    // An unknown account is an error, not a count of 0.
    EXPECT_EQ(
        rejected("preview_rule",
                 Json{{"conditions", {{"subjectContains", "x"}}}, {"accountId", "nobody"}}.dump()),
        "找不到这个账号，可能已被删除");
}

// Each case breaks one check and expects its exact message; the store is inspected once at the
// end, so a single rule slipping through fails the test.
TEST_F(RuleCommandsTest, RefusedRulesStoreNothing) {
    store_alice();
    const Json trash = {{"kind", "trash"}};
    const std::string refused = "文件夹名称不能包含 / \\ * % \" 等字符";
    struct Case {
        Json conditions;
        Json action;
        std::string text;
    };
    // Blank conditions count as missing. The Inbox is recognised after trimming and without regard
    // to case, so " InBox " and "inbox" are both refused. A CR LF in a folder path would end the
    // IMAP command line and start another command, so it is refused like a forbidden character.
    for (const auto& c : std::vector<Case>{
             {{{"fromAddress", " "}, {"subjectContains", "  "}}, trash, "请至少填写一个条件"},
             {{{"fromAddress", "no-at-sign"}}, trash, "发件人地址格式不对，应写作 name@xx.com"},
             {{{"fromAddress", "+tag@example.com"}},
              trash,
              "发件人地址格式不对，应写作 name@xx.com"},
             {{{"fromDomain", "bad_domain.com"}}, trash, "域名格式不对，应写作 xx.com"},
             {{{"fromDomain", "@"}}, trash, "域名格式不对，应写作 xx.com"},
             {{{"subjectContains", "x"}},
              {{"kind", "folder"}, {"path", " InBox "}},
              "不能移到收件箱本身"},
             {{{"subjectContains", "x"}},
              {{"kind", "newFolder"}, {"name", "inbox"}},
              "不能移到收件箱本身"},
             {{{"subjectContains", "x"}},
              {{"kind", "folder"}, {"path", ""}},
              "请选择要移到的文件夹"},
             {{{"subjectContains", "x"}},
              {{"kind", "folder"}, {"path", "Bad\r\nA1 LOGOUT"}},
              refused},
             {{{"subjectContains", "x"}}, {{"kind", "newFolder"}, {"name", "a/b"}}, refused},
         }) {
        EXPECT_EQ(rejected("add_rule", add_args(c.conditions, c.action, false)), c.text)
            << c.conditions.dump() << c.action.dump();
    }
    EXPECT_EQ(rejected("add_rule", add_args({{"subjectContains", "x"}}, trash, false, "nobody")),
              "找不到这个账号，可能已被删除");
    // Covers the unknown-account call above as well as the table.
    EXPECT_TRUE(store::load_rules(*engine->store)->empty());
}

TEST_F(RuleCommandsTest, UpdateKeepsCountersAndRemoveWorksOnce) {
    store_alice();
    // The address is trimmed and lower-cased, but its "+tag" part is kept.
    auto saved = ok("add_rule", add_args({{"fromAddress", " Me+Tag@Example.COM "}},
                                         {{"kind", "markRead"}}, false, "a1"));
    EXPECT_EQ(saved["affected"], 0);
    auto rule = saved["rule"];
    EXPECT_EQ(rule["conditions"]["fromAddress"], "me+tag@example.com");
    EXPECT_EQ(rule["accountId"], "a1");
    // Writes 3 hits and the last-hit time 77 behind the commands' back, giving the update below
    // counters it must preserve.
    et::ok(store::record_rule_hits(*engine->store, rule["id"].get<std::string>(), 3, 77));

    // The edited copy mixes fields a page may change (enabled, accountId, conditions) with ones it
    // may not. The sent hits of 0 and createdAt of 1 are ignored in favour of the stored values.
    auto changed = rule;
    changed["enabled"] = false;
    changed["hits"] = 0;
    changed["createdAt"] = 1;
    // Leaving out accountId unbinds the rule from "a1"; a missing key is not read as "keep the old
    // value".
    changed.erase("accountId");
    changed["conditions"] = {{"subjectContains", " Invoice "}};
    auto updated = ok("update_rule", Json{{"rule", changed}, {"applyExisting", false}}.dump());
    EXPECT_EQ(updated["rule"]["hits"], 3);
    EXPECT_EQ(updated["rule"]["lastHitAt"], 77);
    EXPECT_EQ(updated["rule"]["createdAt"], rule["createdAt"]);
    EXPECT_EQ(updated["rule"]["enabled"], false);
    EXPECT_FALSE(updated["rule"].contains("accountId"));
    // A subject condition is trimmed but keeps its letter case, unlike an address or a domain.
    EXPECT_EQ(updated["rule"]["conditions"], (Json{{"subjectContains", "Invoice"}}));
    EXPECT_EQ(ok("list_rules")[0], updated["rule"]);

    const std::string remove = Json{{"ruleId", rule["id"]}}.dump();
    EXPECT_EQ(ok("remove_rule", remove), Json(nullptr));
    EXPECT_EQ(rejected("remove_rule", remove), "找不到这条收件规则，可能已被删除");
    // Updating a removed rule fails instead of creating it again.
    EXPECT_EQ(rejected("update_rule", Json{{"rule", changed}, {"applyExisting", false}}.dump()),
              "找不到这条收件规则，可能已被删除");
}

}  // namespace
}  // namespace orvanta::commands::testing
