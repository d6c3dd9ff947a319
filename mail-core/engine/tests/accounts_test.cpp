/*
 * Takes a new mailbox with a password from its pure rules up to a stored, announced and running
 * account. The first tests feed values to the colour, plaintext, hint, blank-name and JSON rules
 * and need no server. The two fixtures then use an IMAP and SMTP server that their suite shares,
 * so an SMTP refusal set in one test lasts until that test's teardown lifts it. Adding an account
 * first checks both logins, IMAP before SMTP; a failure there has to leave no row, no password and
 * no event behind.
 */
#include "engine/accounts/accounts.h"

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "engine/core/startup.h"
#include "engine/core/wakeups.h"
#include "imap/connection.h"
#include "model/uuid.h"
#include "smtp/error.h"

using namespace mail_core;
using namespace mail_core::engine;
using namespace mail_core::engine::testing;
using model::Security;

namespace {

// The hash starts at 0 and becomes hash * 31 + byte, modulo 256, for each byte. "abc" gives 97,
// then 97 * 31 + 98 = 3105, which is 33, then 33 * 31 + 99 = 1122, which is 98. An empty id leaves
// the hash at 0 and still gets a colour.
TEST(AccountColor, HashesTheIdBytesIntoThePalette) {
    EXPECT_EQ(account_color("abc"), "#30a46c");
    EXPECT_EQ(account_color(""), "#0090ff");
    // Bytes above 127 count as unsigned: "é" is C3 A9, (195 * 31 + 169) mod 256 = 70.
    EXPECT_EQ(account_color("\xc3\xa9"), "#0053ce");
    // A copy of the id has the same bytes at another address, so the colour may depend on the
    // content alone. An account keeps its colour for as long as it keeps its id.
    const std::string id = model::new_uuid();
    EXPECT_EQ(account_color(id), account_color(std::string(id)));
}

TEST(PlaintextRule, OnlyTheThreeLoopbackFormsMaySkipEncryption) {
    struct Case {
        const char* host;
        Security security;
        bool allowed;
    };
    for (const Case& c :
         {Case{"localhost", Security::none, true}, Case{"127.0.0.1", Security::none, true},
          Case{"::1", Security::none, true}, Case{"LOCALHOST", Security::none, false},
          Case{" localhost", Security::none, false}, Case{"0:0:0:0:0:0:0:1", Security::none, false},
          Case{"127.0.0.2", Security::none, false}, Case{"mail.example.com", Security::none, false},
          Case{"mail.example.com", Security::tls, true},
          Case{"mail.example.com", Security::starttls, true}}) {
        auto r = model::check_plaintext_allowed({c.host, 143, c.security});
        EXPECT_EQ(r.has_value(), c.allowed) << c.host;
        if (!r) {
            EXPECT_EQ(r.error(), model::kPlaintextRefusedText);
        }
    }
}

// The wizard's advice follows the kind of the failure, set where it was made:
// the login refusals of both servers, a server's own words that IMAP is off, a
// server that cannot be reached; everything else, time-outs among them, is "other".
TEST(StepHints, FollowTheKindOfTheFailure) {
    // Builds the tagged NO answer a server would send and passes it through the connection's own
    // conversion, so the case tests where the kind is set and not a kind written by hand.
    auto refusal = [](std::string text) {
        imap::Response r;
        r.kind = imap::ResponseKind::Tagged;
        r.status = "NO";
        r.text = std::move(text);
        return imap::imap_error(imap::Connection::refusal(r));
    };
    // The reply code and the reply line travel in separate fields, which lets the hint use the
    // code without searching for digits in the text. The 552 case depends on this: its size
    // 15350000 contains "535", yet the hint must stay "other".
    auto smtp_reply = [](int code, std::string line) {
        return smtp::smtp_error({smtp::SmtpErrorKind::reply, code, {std::move(line)}, {}});
    };
    struct Case {
        Error failure;
        std::string_view hint;
    };
    for (const auto& c : std::vector<Case>{
             {Error(ErrorKind::login, "登录失败：请确认使用的是授权码而不是登录密码（x）"), "auth"},
             {smtp_reply(535, "5.7.8 denied"), "auth"},
             {smtp_reply(530, "5.7.0 Authentication required"), "auth"},
             {refusal("IMAP service is DISABLED for this user"), "imapOff"},
             {refusal("[NOPERM] Permission denied"), "imapOff"},
             {smtp_reply(550, "该账号未开启 SMTP 服务"), "imapOff"},
             {smtp_reply(550, "the service is unavailable"), "other"},
             {smtp_reply(552, "5.3.4 Message size 15350000 exceeds the limit"), "other"},
             {smtp::smtp_error({smtp::SmtpErrorKind::connection, 0, {}, "Connection refused"}),
              "network"},
             {Error(ErrorKind::unreachable, "无法连接 x:993：could not resolve to any address"),
              "network"},
             {Error(ErrorKind::timeout, "连接超时，请检查服务器地址与端口"), "other"},
             {imap::response_timeout_error(), "other"},
             // The words of the text never decide.
             {Error("登录失败 授权码 535 authentication failed not enabled refused"), "other"},
         }) {
        // The hint is computed from the whole error, kind included. The last case has no kind and
        // a text full of the telling words, so a rule that looked at the text would fail here.
        EXPECT_EQ(account_step_hint(c.failure), c.hint) << c.failure.text;
    }
}

// Blank means empty or nothing but white space. The display name here is "" and the login name
// three spaces, and both fall back to the mail address.
TEST(NewPasswordAccount, TakesTheLoginNameAndDisplayNameByTheBlankRule) {
    NewAccount in{"a@example.com",
                  "",
                  "   ",
                  {"imap.example.com", 993, Security::tls},
                  {"smtp.example.com", 465, Security::tls}};
    auto a = new_password_account(in, "id-1");
    EXPECT_EQ(a.id, "id-1");
    EXPECT_EQ(a.email, "a@example.com");
    EXPECT_EQ(a.display_name, "a@example.com");
    EXPECT_EQ(a.username, "a@example.com");
    EXPECT_EQ(a.color, account_color("id-1"));
    EXPECT_EQ(a.imap, in.imap);
    EXPECT_EQ(a.smtp, in.smtp);
    EXPECT_EQ(a.signature, "");
    EXPECT_EQ(a.auth_type, model::AuthType::password);
    // A new account starts as syncing with no error and no last sync time, since no round has run
    // for it yet.
    EXPECT_EQ(a.status, model::AccountStatus::syncing);
    EXPECT_EQ(a.last_error, std::nullopt);
    EXPECT_EQ(a.last_sync_at, std::nullopt);
    EXPECT_TRUE(a.enabled);

    // Names that are not blank are kept with their spaces.
    in.username = " bob ";
    in.display_name = " Bob ";
    a = new_password_account(in, "id-2");
    EXPECT_EQ(a.username, " bob ");
    EXPECT_EQ(login_name(in), " bob ");
    EXPECT_EQ(a.display_name, " Bob ");
    // An ideographic space alone is blank too.
    in.username = "\u3000";
    // U+3000 is three bytes in UTF-8 and none of them is an ASCII space, so a test for ASCII white
    // space would keep it as a login name.
    EXPECT_EQ(login_name(in), "a@example.com");
}

// Decoding keeps the empty username as it came; the fallback to the mail address belongs to
// login_name and is applied later. The expected value therefore holds "" and not the address.
TEST(NewPasswordAccount, ReadsItsCamelCaseJson) {
    auto in = model::json::decode<NewAccount>(
        R"({"email":"a@example.com","displayName":"A","username":"",)"
        R"("imap":{"host":"i","port":993,"security":"tls"},)"
        R"("smtp":{"host":"s","port":587,"security":"starttls"}})");
    ASSERT_TRUE(in) << in.error();
    EXPECT_EQ(
        *in,
        (NewAccount{
            "a@example.com", "A", "", {"i", 993, Security::tls}, {"s", 587, Security::starttls}}));
}

class VerifyAccountTest : public AccountServerTest {
  protected:
    // The login name is left empty, so these logins also depend on the fallback to the mail
    // address.
    NewAccount alice_account(Security imap, Security smtp) {
        return NewAccount{alice(), "Alice", "", imap_server(imap), smtp_server(smtp)};
    }
    Result<void> verify(const NewAccount& a, const std::string& password) {
        // The engine is opened by the first call and kept for the later ones of the same test,
        // which then share its trust anchor and time limits.
        if (!engine_) engine_ = open_trusting();
        return runtime.block_on(verify_account(a, password, server_check_options(*engine_)));
    }
    std::shared_ptr<Engine> engine_;
};

TEST_F(VerifyAccountTest, LogsInToBothServersWithEverySecurity) {
    // Both servers are tried with the same security in each pass, on the port that belongs to it.
    // Security::none gets through because the fixture's host is spelled exactly "localhost".
    for (Security security : {Security::tls, Security::starttls, Security::none}) {
        auto r = verify(alice_account(security, security), alice_password());
        EXPECT_TRUE(r) << r.error();
    }
}

// The two sides word their refusal differently, so the user can tell which server said no. The
// wrong password stops at IMAP; to reach the SMTP text the second call needs the right password
// and an SMTP server told to refuse it.
TEST_F(VerifyAccountTest, WrongPasswordGivesTheTextOfTheSideThatRefused) {
    auto imap = verify(alice_account(Security::tls, Security::tls), "not-alice-pw");
    ASSERT_FALSE(imap);
    EXPECT_TRUE(imap.error().text.starts_with("登录失败：请确认使用的是授权码而不是登录密码（"))
        << imap.error();

    // IMAP accepts; the SMTP server refuses the login.
    server_->smtp_reject({"auth", 535, "5.7.8 Authentication credentials invalid"});
    auto smtp = verify(alice_account(Security::tls, Security::tls), alice_password());
    ASSERT_FALSE(smtp);
    EXPECT_TRUE(
        smtp.error().text.starts_with("SMTP 登录失败：请确认使用的是授权码而不是登录密码（"))
        << smtp.error();
    // The server's own reply has to survive inside the brackets of the text, here by its code 535.
    EXPECT_NE(smtp.error().text.find("535"), std::string::npos) << smtp.error();
}

TEST_F(VerifyAccountTest, PlaintextToAnotherHostIsRefusedBeforeAnyConnection) {
    // "LOCALHOST" reaches the very same server, where the login would succeed:
    // the refusal comes from the rule, not from the server.
    auto imap = alice_account(Security::none, Security::tls);
    imap.imap.host = "LOCALHOST";
    EXPECT_EQ(verify(imap, alice_password()).error(), model::kPlaintextRefusedText);

    // The SMTP setting is checked before the IMAP server is tried: that one
    // points at a port where nothing listens.
    auto smtp = alice_account(Security::tls, Security::none);
    // If IMAP were tried first, the result would be a connection error for port 1 and the
    // comparison with the plaintext text would fail.
    smtp.imap.port = 1;
    smtp.smtp.host = "LOCALHOST";
    EXPECT_EQ(verify(smtp, alice_password()).error(), model::kPlaintextRefusedText);
}

class AddPasswordAccountTest : public AccountServerTest {
  protected:
    Result<model::Account> add(const std::shared_ptr<Engine>& engine, NewAccount a,
                               std::string password) {
        return runtime.block_on(add_password_account(engine, std::move(a), std::move(password)));
    }
    // Display name and login name are two and three spaces, so each add also passes through the
    // blank rule.
    NewAccount alice_account() {
        return NewAccount{alice(), "  ", "   ", imap_server(Security::tls),
                          smtp_server(Security::starttls)};
    }
};

TEST_F(AddPasswordAccountTest, StoresAnnouncesAndWakesTheAccount) {
    auto engine = open_trusting();
    auto added = add(engine, alice_account(), alice_password());
    ASSERT_TRUE(added) << added.error();

    // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(added->id.size(), 36u);
    // The id is made during the call, so the expected record is built from the returned one. The
    // comparison then covers all the other fields at once.
    EXPECT_EQ(*added, new_password_account(alice_account(), added->id));
    EXPECT_EQ(stored_accounts(*engine), std::vector<model::Account>{*added});
    EXPECT_EQ(*secrets->get_password(added->id).value(), alice_password());
    auto lists = sink->of<EngineEvent::Accounts>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].accounts, std::vector<model::Account>{*added});
    // The wake-up is already pending although no loop waits for it yet: a notification has to be
    // kept until somebody takes it.
    EXPECT_TRUE(account_wakeup(*engine, added->id).try_take());
    // The engine was not started: start-up starts the loop with all accounts.
    EXPECT_TRUE(hooks->loops.empty());
    start_engine(engine);
    // The loop starts on the engine's side and not within this call, so the test waits for it to
    // appear.
    ASSERT_TRUE(hooks->wait_until([&] { return hooks->loops.size() == 1; }));

    // Once the engine runs, a new account's loop starts at once. The same
    // address again is a second account.
    auto second = add(engine, alice_account(), alice_password());
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->id, added->id);
    ASSERT_TRUE(hooks->wait_until([&] { return hooks->loops.size() == 2; }));
    // The loops are recorded by engine tasks that may run on another thread, so the list is read
    // under its lock.
    std::lock_guard lock(hooks->mutex);
    EXPECT_EQ(hooks->loops, (std::vector<std::string>{added->id, second->id}));
}

TEST_F(AddPasswordAccountTest, FailedVerificationStoresNothingAndShowsNoPassword) {
    // The capture stands before the engine so that the lines written while opening it are searched
    // too.
    LogCapture log;
    auto engine = open_trusting();
    const std::string wrong = "Wrong-Secret-42";
    auto imap = add(engine, alice_account(), wrong);
    ASSERT_FALSE(imap);
    server_->smtp_reject({"auth", 535, "5.7.8 Authentication credentials invalid"});
    // This call uses the right password and fails at SMTP, after IMAP has accepted it. Together
    // the two calls take a wrong and a right password through both failing paths, and neither may
    // show up in a text, event or log line.
    auto smtp = add(engine, alice_account(), alice_password());
    ASSERT_FALSE(smtp);
    EXPECT_TRUE(smtp.error().text.starts_with("SMTP 登录失败")) << smtp.error();

    EXPECT_TRUE(stored_accounts(*engine).empty());
    EXPECT_EQ(secrets->size(), 0u);
    EXPECT_TRUE(sink->events().empty());
    expect_no_secret({imap.error().text, smtp.error().text, log.text()}, sink->events(),
                     {wrong, alice_password()});
}

// Both logins succeed here, so the failure comes from the database alone. A password left behind
// would belong to an id that no account row has, and nothing would lead back to it.
TEST_F(AddPasswordAccountTest, PasswordIsDeletedAgainWhenTheRecordCannotBeStored) {
    auto engine = open_trusting();
    refuse_new_accounts(*engine);
    auto added = add(engine, alice_account(), alice_password());
    ASSERT_FALSE(added);
    // The trigger's own words must reach the caller, which shows that the add failed at the insert
    // and not at an earlier step.
    EXPECT_NE(added.error().text.find("accounts refused by the test"), std::string::npos)
        << added.error();
    EXPECT_EQ(secrets->size(), 0u);
    EXPECT_TRUE(sink->of<EngineEvent::Accounts>().empty());
}

}  // namespace
