// The account commands and the verification steps against Dovecot and the
// fixture's SMTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/verify_steps.h"
#include "engine/core/store_fetched.h"
#include "engine/tests/account_fixture.h"
#include "mail_commands_fixture.h"
#include "store/block_list.h"
#include "store/outbox.h"
#include "store/pending_remote.h"
#include "store/rules.h"

namespace orvanta::commands::testing {
namespace {

using mail_core::engine::EngineEvent;

// Compared as a whole with the refusals of test_account, update_account and test_account_steps, so
// a change of the wording there must be made here too.
constexpr std::string_view kPlainRefused =
    "为保护授权码，不允许对非本机服务器使用无加密连接（请选择 SSL/TLS 或 STARTTLS）";

// Builds the JSON arguments of the account commands and reads back the events they cause. The
// tests then compare a command's answer with what it left behind: the stored rows, the secrets,
// the engine events in the sink and the window events in the platform log.
class AccountCommandsTest : public MailCommandsTest {
  protected:
    // The display name and the default username are blanks, not empty strings, so a test can see
    // that both are replaced by the login address.
    std::string new_account_args(const std::string& password,
                                 const model::ServerConfig& imap = imaps(),
                                 const model::ServerConfig& smtp = smtps(),
                                 const std::string& username = "  ") {
        Json args = Json::object();
        args["email"] = alice().login;
        args["displayName"] = " ";
        args["username"] = username;
        args["password"] = password;
        args["imap"] = mail_core::model::json::to_json(imap);
        args["smtp"] = mail_core::model::json::to_json(smtp);
        return args.dump();
    }

    std::string update_args(const model::Account& a, std::optional<std::string> password) {
        Json args = Json::object();
        args["account"] = mail_core::model::json::to_json(a);
        // Without a password the key is still sent, with null as its value.
        args["password"] = password ? Json(*password) : Json(nullptr);
        return args.dump();
    }

    // Counts all such events in the sink so far, so a test takes the count before a command and
    // compares it with before + 1 afterwards.
    std::size_t accounts_events() { return sink->of<EngineEvent::Accounts>().size(); }

    // The payloads in the order they were emitted. An event for another window or under another
    // name fails the test here, so callers compare payloads only.
    std::vector<Json> step_events() {
        std::vector<Json> out;
        for (const auto& e : platform.log().emitted) {
            EXPECT_EQ(e.window, "main");
            EXPECT_EQ(e.event, "mail://account-step");
            out.push_back(e.payload);
        }
        return out;
    }
};

TEST_F(AccountCommandsTest, AddListAndTestAPasswordAccount) {
    EXPECT_EQ(ok("list_accounts"), Json::array());
    auto added = ok("add_account", new_account_args(alice().password));
    EXPECT_EQ(added["displayName"], alice().login);
    EXPECT_EQ(added["username"], alice().login);
    EXPECT_EQ(added["status"], "syncing");
    // Fields without a value are left out of the JSON, not sent as null.
    EXPECT_FALSE(added.contains("lastError"));
    EXPECT_FALSE(added.contains("lastSyncAt"));
    const std::string id = added["id"];
    EXPECT_EQ(*secrets->get_password(id), std::optional<std::string>(alice().password));
    // The listing must give the very object that add_account answered with, status included.
    EXPECT_EQ(ok("list_accounts"), Json::array({added}));

    EXPECT_EQ(ok("test_account", new_account_args(alice().password)), Json(nullptr));
    // Only some text is required, so the test does not hang on the wording of a failed login.
    EXPECT_NE(rejected("test_account", new_account_args("wrong")), "");
    // Plain text to another host is refused before any connection is tried.
    EXPECT_EQ(
        rejected("test_account", new_account_args("x", {"mail.invalid", 1, model::Security::none})),
        kPlainRefused);
}

TEST_F(AccountCommandsTest, UpdateKeepsThePlaintextRuleAndChecksNewServersWithTheStoredPassword) {
    auto a = store_alice();
    // A downgrade to plain text on a remote host is refused whether or not a
    // password comes with it.
    for (std::optional<std::string> password :
         {std::optional<std::string>(), std::optional<std::string>(alice().password)}) {
        // Each round starts from a fresh copy of the stored account and changes the SMTP server
        // alone, which shows that the rule covers sending as well as IMAP.
        auto plain = a;
        plain.smtp = {"smtp.example.com", 25, model::Security::none};
        EXPECT_EQ(rejected("update_account", update_args(plain, password)), kPlainRefused);
    }
    // New servers without a password are checked with the stored one: an IMAP
    // port where nothing listens fails, and nothing is saved.
    auto moved = a;
    moved.imap = {"127.0.0.1", 1, model::Security::tls};
    EXPECT_NE(rejected("update_account", update_args(moved, std::nullopt)), "");
    // A wrong new password fails the check; account and password stay.
    auto renamed = a;
    renamed.display_name = "Alice";
    EXPECT_NE(rejected("update_account", update_args(renamed, "wrong")), "");
    // One comparison for all the refusals above: had any of them saved its change, the row would
    // differ from a.
    EXPECT_EQ(*store::load_account(*engine->store, "a1"), std::optional(a));
    EXPECT_EQ(*secrets->get_password("a1"), std::optional<std::string>(alice().password));

    // A change that keeps servers and login needs no check: it is saved even
    // while the server cannot be reached.
    auto unreachable = a;
    unreachable.imap = {"127.0.0.1", 1, model::Security::tls};
    // Written straight to the store, past the command and its check. The dead port is then already
    // the stored server, and the update below changes nothing but the display name.
    et::ok(store::upsert_account(*engine->store, unreachable));
    unreachable.display_name = "Alice";
    const auto before = accounts_events();
    EXPECT_EQ(ok("update_account", update_args(unreachable, std::nullopt)),
              mail_core::model::json::to_json(unreachable));
    EXPECT_EQ(accounts_events(), before + 1);

    // Back to the real servers with the right password: checked and stored.
    renamed.display_name = "Alice again";
    // renamed still carries the real servers while the row now holds port 1, so this counts as a
    // change of servers and goes through the check with the given password.
    ok("update_account", update_args(renamed, alice().password));
    EXPECT_EQ((*store::load_account(*engine->store, "a1"))->display_name, "Alice again");
}

// Tries the change in both directions. The stored row decides which refusal is given, so it is
// rewritten as an oauth2 account between the two.
TEST_F(AccountCommandsTest, UpdateRefusesAChangeOfSignInMethod) {
    auto a = store_alice();
    auto google = a;
    google.auth_type = model::AuthType::oauth2;
    EXPECT_EQ(rejected("update_account", update_args(google, std::nullopt)),
              "这个账号不能改为一键授权，请删除后重新添加");
    et::ok(store::upsert_account(*engine->store, google));
    EXPECT_EQ(rejected("update_account", update_args(a, "pw")),
              "Gmail 账号不能改为授权码登录，请删除后重新添加");
    // A Google account ignores a password; no check and no secret change.
    google.display_name = "G";
    // A connection check against this port would fail, so the success of the update shows that
    // none was made.
    google.imap = {"127.0.0.1", 1, model::Security::tls};
    ok("update_account", update_args(google, "ignored"));
    // Still the password that store_alice saved; the one sent with the update was not written.
    EXPECT_EQ(*secrets->get_password("a1"), std::optional<std::string>(alice().password));
    EXPECT_EQ(rejected("update_account", update_args(et::account("nobody"), std::nullopt)),
              "账号不存在");
}

TEST_F(AccountCommandsTest, EnableAndDisableAnnounceOnlyChanges) {
    store_alice();
    const auto before = accounts_events();
    // The account is already enabled, so the command answers with it as usual but sends no event.
    auto same = ok("set_account_enabled", R"({"accountId":"a1","enabled":true})");
    EXPECT_EQ(same["enabled"], true);
    EXPECT_EQ(accounts_events(), before);
    auto off = ok("set_account_enabled", R"({"accountId":"a1","enabled":false})");
    EXPECT_EQ(off["enabled"], false);
    EXPECT_EQ(accounts_events(), before + 1);
    // Read back from the store, because the answer alone would not show that the change was saved.
    EXPECT_FALSE((*store::load_account(*engine->store, "a1"))->enabled);
    EXPECT_EQ(rejected("set_account_enabled", R"({"accountId":"x","enabled":true})"), "账号不存在");
}

TEST_F(AccountCommandsTest, RemoveDeletesTheAccountsMailSecretsAndJobsButKeepsGlobalRules) {
    store_alice();
    // A second secret beside the password, so that the empty secret store at the end proves both
    // kinds were removed.
    et::ok(secrets->set_refresh_token("a1", "rt"));
    et::ok(
        store::upsert_folder(*engine->store, et::folder("a1", "INBOX", model::FolderRole::inbox)));
    auto m = et::message("a1:INBOX", "a1", 1);
    et::ok(store::upsert_message(*engine->store, m));
    const auto dir = mail_core::engine::message_attachment_dir(*engine, m.summary.id).value();
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is no longer open when
    // the command deletes the directory.
    std::ofstream(dir / "a.bin") << "x";
    // Block rules and mail rules are each stored as a pair, one bound to a1 and one without an
    // account. Only the bound one may go.
    et::ok(store::get_or_create_block_rule(*engine->store, "@spam.example", "a1", 1));
    et::ok(store::get_or_create_block_rule(*engine->store, "@global.example", std::nullopt, 1));
    model::MailRule global;
    global.id = "r-global";
    global.conditions.subject_contains = "x";
    global.action.value = model::RuleAction::Trash{};
    et::ok(store::insert_rule(*engine->store, global));
    // A copy that differs in id and account only, so nothing but the account can decide which of
    // the two rules is removed.
    auto own = global;
    own.id = "r-own";
    own.account_id = "a1";
    et::ok(store::insert_rule(*engine->store, own));

    EXPECT_EQ(ok("remove_account", R"({"accountId":"a1"})"), Json(nullptr));
    EXPECT_EQ(*store::load_account(*engine->store, "a1"), std::nullopt);
    EXPECT_EQ(*store::load_message(*engine->store, m.summary.id), std::nullopt);
    EXPECT_TRUE(store::load_folders(*engine->store, std::string_view("a1"))->empty());
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(secrets->size(), 0u);
    auto rules = *store::load_rules(*engine->store);
    // ASSERT and not EXPECT, since the next line indexes the list and must not run when it is
    // empty.
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].id, "r-global");
    auto blocks = *store::load_block_rules(*engine->store);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].pattern, "@global.example");
    // An id without an account still succeeds and announces the list.
    const auto before = accounts_events();
    EXPECT_EQ(ok("remove_account", R"({"accountId":"gone"})"), Json(nullptr));
    EXPECT_EQ(accounts_events(), before + 1);
}

TEST_F(AccountCommandsTest, StepsRunInOrderToTheMainWindowAndAddTheAccount) {
    et::LogCapture logs;
    auto added = ok("test_account_steps", new_account_args(alice().password));
    // Six events in all: running and ok for imap, then for smtp, then for folders. A step begins
    // only after the one before it has ended.
    std::vector<Json> expected;
    for (const char* step : {"imap", "smtp", "folders"}) {
        expected.push_back(account_step_payload(step, "running", {}, {}));
        expected.push_back(account_step_payload(step, "ok", {}, {}));
    }
    EXPECT_EQ(step_events(), expected);
    // The expected list comes from account_step_payload itself, so one payload is also spelled out
    // by hand. It shows that an empty hint and text leave no keys behind.
    EXPECT_EQ(expected[0].dump(), R"({"step":"imap","status":"running"})");
    ASSERT_EQ(stored_count(), 1u);
    EXPECT_EQ(added["email"], alice().login);
    // The capture was started before the command, so the password is looked for in its log lines
    // as well as in the answer and the engine events.
    et::expect_no_secret({logs.text(), added.dump()}, sink->events(), {alice().password});
}

// Four failures in a row, each at a later point or for another reason. The log is cleared between
// them, so step_events sees one run at a time.
TEST_F(AccountCommandsTest, EachFailingStepReportsItsHintAndText) {
    et::LogCapture logs;
    // IMAP plain to a remote host: one failed event, nothing else.
    auto text =
        rejected("test_account_steps",
                 new_account_args("secret-pw-1", {"LOCALHOST", 143, model::Security::none}));
    EXPECT_EQ(text, kPlainRefused);
    EXPECT_EQ(step_events(),
              std::vector<Json>{account_step_payload("imap", "failed", "other", kPlainRefused)});

    // SMTP plain to a remote host after a good IMAP login.
    platform.clear_emitted();
    text = rejected("test_account_steps",
                    new_account_args(alice().password, imaps(),
                                     {"smtp.example.com", 25, model::Security::none}));
    EXPECT_EQ(text, kPlainRefused);
    EXPECT_EQ(step_events(),
              (std::vector<Json>{account_step_payload("imap", "running", {}, {}),
                                 account_step_payload("imap", "ok", {}, {}),
                                 account_step_payload("smtp", "failed", "other", kPlainRefused)}));

    // A wrong password: the IMAP step fails as an authorisation problem.
    platform.clear_emitted();
    text = rejected("test_account_steps", new_account_args("secret-pw-2"));
    auto events = step_events();
    // Running and failed for imap; the later steps are not started. The failed event must carry
    // the same text as the command's refusal.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], account_step_payload("imap", "failed", "auth", text));

    // The SMTP server refusing the login: the SMTP step fails.
    platform.clear_emitted();
    // The password sent next is the right one, so IMAP passes and only this scripted refusal can
    // fail the run. That gives imap running, imap ok, smtp running and smtp failed, the last at
    // index 3.
    server_->smtp_reject({"auth", 535, "5.7.8 Authentication credentials invalid"});
    text = rejected("test_account_steps", new_account_args(alice().password));
    events = step_events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3], account_step_payload("smtp", "failed", "auth", text));
    // Covers all four runs: a failure at any of these points adds no account.
    EXPECT_EQ(stored_count(), 0u);
    et::expect_no_secret({logs.text(), text}, sink->events(),
                         {"secret-pw-1", "secret-pw-2", alice().password});
}

TEST_F(AccountCommandsTest, ASecretOfTheWrongTypeIsNotRepeatedInTheRefusal) {
    auto args = Json::parse(new_account_args("x"));
    // A JSON number where a string is expected, with digits distinctive enough to be searched for
    // in the refusal.
    args["password"] = 98765432;
    for (const char* command : {"add_account", "test_account", "test_account_steps"}) {
        const auto text = rejected(command, args.dump());
        // The refusal has to name the field, so the page can tell what was wrong, but not the
        // value it held.
        EXPECT_NE(text.find("password"), std::string::npos) << text;
        EXPECT_EQ(text.find("98765432"), std::string::npos) << text;
    }
    // Uses call instead of rejected so that the whole answer can be searched for the code, not its
    // text alone.
    const auto code = call("submit_auth_code", R"({"code":12345678901234})");
    EXPECT_FALSE(code.ok);
    EXPECT_EQ(code.value.dump().find("12345678901234"), std::string::npos);
    // The refusals come while the arguments are read, so even test_account_steps has sent no step
    // event.
    EXPECT_TRUE(platform.log().emitted.empty());
}

}  // namespace
}  // namespace orvanta::commands::testing
