// The transport against the fixture's SMTP server (aiosmtpd: implicit TLS,
// STARTTLS, a plain loopback listener; PLAIN, LOGIN, XOAUTH2; scripted refusals;
// delivery into Dovecot) and, for time-outs and certificates, a scripted peer.
#include "smtp/transport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <thread>

#include "fixture/mail_server.h"
#include "fixture/test_ca.h"
#include "runtime/log.h"
#include "scripted_smtp_server.h"

namespace mail_core::smtp {
namespace {

using model::Security;
using model::ServerConfig;
using orvanta::testing::MailServer;
using orvanta::testing::SmtpRejection;
using orvanta::testing::TestCa;

// Expected texts are built with the transport's own wording function, so the tests pin the cause
// and follow the wording around it.
std::string login_text(std::string_view cause) {
    return smtp_login_failed_text(cause);
}

// Googletest runs the suite set-up once for each suite, derived ones included, so each suite has
// its own server, shared by its tests. Messages received in earlier tests stay in the count, which
// is why tests compare against a count taken at their start.
class SmtpTransportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new MailServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // The server outlives the test, so scripted refusals and a narrowed AUTH offer must be undone
    // here or the next test would inherit them. This also runs after a failed ASSERT.
    void TearDown() override {
        server_->smtp_accept_all();
        server_->smtp_offer_all_auth();
    }

    // Trusts the test CA, without which the TLS cases would fail on the certificate. Tests of
    // time-outs and of trust pass options of their own.
    static SmtpOptions options() {
        SmtpOptions o;
        o.trust.test_ca_pem = TestCa::get().ca_pem;
        o.timings = {10s, 10s};
        return o;
    }

    // The two TLS modes connect by name and the plain one by address, each to its own listener
    // port. The none case leaves the switch for the return below it.
    static ServerConfig config(Security security) {
        switch (security) {
            case Security::tls:
                return {"localhost", server_->smtps_port(), Security::tls};
            case Security::starttls:
                return {"localhost", server_->smtp_port(), Security::starttls};
            case Security::none:
                break;
        }
        return {"127.0.0.1", server_->smtp_plain_port(), Security::none};
    }

    static const std::string& alice() { return server_->users()[0].login; }
    static const std::string& bob() { return server_->users()[1].login; }
    // The password and the token both belong to user 0, the same user as alice(), who is the login
    // name in send and check.
    static model::LoginCredential password() {
        return model::Password{server_->users()[0].password};
    }
    static model::LoginCredential token() {
        return model::OAuthToken{server_->users()[0].oauth_token};
    }

    // The marker goes into the Subject and the Message-ID so that a test can recognise its own
    // message. The body has a line that starts with a dot, which SMTP requires the sender to
    // double and the receiver to strip again. The envelope is given separately from the headers,
    // and it is what the server reports as sender and recipient.
    static model::OutgoingMessage message(const std::string& marker) {
        model::OutgoingMessage m;
        m.bytes = "From: <" + alice() + ">\r\nTo: <" + bob() + ">\r\nSubject: " + marker +
                  "\r\nMessage-ID: <" + marker +
                  "@example.test>\r\n\r\nHello\r\n.a line with "
                  "a dot\r\n";
        m.envelope = {alice(), {bob()}};
        return m;
    }

    // Blocks the test thread until the send has finished. The default options are built anew for
    // each call, so changing a copy in one test does not reach another.
    Result<void> send(const ServerConfig& c, model::LoginCredential cred, const std::string& marker,
                      SmtpOptions o = options()) {
        return rt_.block_on(smtp_send(c, alice(), std::move(cred), message(marker), std::move(o)));
    }
    Result<void> check(const ServerConfig& c, model::LoginCredential cred,
                       SmtpOptions o = options()) {
        return rt_.block_on(smtp_connect_check(c, alice(), std::move(cred), std::move(o)));
    }

    static MailServer* server_;
    runtime::Runtime rt_{2};
};

MailServer* SmtpTransportTest::server_ = nullptr;

// Every security with every way of logging in. The token is only valid for
// XOAUTH2, so a token credential that succeeds where PLAIN is also offered shows
// that XOAUTH2 was chosen.
struct LoginCase {
    const char* name;
    Security security;
    std::vector<std::string> offer;  // empty: everything the server has
    bool use_token;
};

class SmtpLogins : public SmtpTransportTest, public ::testing::WithParamInterface<LoginCase> {};

// Each case runs twice: with AUTH among the EHLO answer's continuation lines, and
// with AUTH on its last line, as some servers announce it.
TEST_P(SmtpLogins, SendsAndChecks) {
    const LoginCase& c = GetParam();
    model::LoginCredential cred = c.use_token ? token() : password();
    for (bool auth_last : {false, true}) {
        SCOPED_TRACE(auth_last ? "AUTH last" : "AUTH among the others");
        // An empty list means "everything" only in LoginCase. Passed on to smtp_offer_auth it
        // would announce no AUTH at all, as SmtpWithoutAuth does, so it has to be sorted out here.
        if (c.offer.empty()) {
            server_->smtp_offer_all_auth(auth_last);
        } else {
            server_->smtp_offer_auth(c.offer, auth_last);
        }
        // Each pass needs its own marker, such as "login-tls_plain" and then
        // "login-tls_plain-last"; otherwise the Subject check could not tell the second message
        // from the first.
        std::string marker = std::string("login-") + c.name + (auth_last ? "-last" : "");
        auto before = server_->smtp_received().size();

        auto sent = send(config(c.security), cred, marker);
        ASSERT_TRUE(sent) << sent.error();
        auto received = server_->smtp_received();
        // This has to be an ASSERT: the checks below use back(), which is undefined on an empty
        // list. The exact count also rules out a message delivered twice.
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back().auth_login, alice());
        EXPECT_EQ(received.back().mail_from, alice());
        EXPECT_EQ(received.back().rcpt_to, std::vector<std::string>{bob()});
        EXPECT_NE(received.back().data.find("Subject: " + marker), std::string::npos);
        // The line breaks on both sides make this strict: a dot left doubled would give "\r\n..a
        // line", and a lost one "\r\na line", and neither matches.
        EXPECT_NE(received.back().data.find("\r\n.a line with a dot\r\n"), std::string::npos);

        // The login check gets the same credential and the same AUTH announcement as the send, so
        // both operations are covered for each combination.
        auto checked = check(config(c.security), cred);
        EXPECT_TRUE(checked) << checked.error();
    }
}

// Three securities times three ways of logging in. The token cases leave the offer at everything,
// so XOAUTH2 has to be picked from several mechanisms, while the LOGIN cases narrow the offer to
// force that mechanism. The last argument turns the name into the test's suffix, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Transport, SmtpLogins,
    ::testing::Values(LoginCase{"tls_plain", Security::tls, {}, false},
                      LoginCase{"tls_login", Security::tls, {"LOGIN"}, false},
                      LoginCase{"tls_xoauth2", Security::tls, {}, true},
                      LoginCase{"starttls_plain", Security::starttls, {}, false},
                      LoginCase{"starttls_login", Security::starttls, {"LOGIN"}, false},
                      LoginCase{"starttls_xoauth2", Security::starttls, {}, true},
                      LoginCase{"loopback_plain", Security::none, {}, false},
                      LoginCase{"loopback_login", Security::none, {"LOGIN"}, false},
                      LoginCase{"loopback_xoauth2", Security::none, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmtpTransportTest, SentMessageArrivesInDovecot) {
    std::string status = server_->doveadm({"mailbox", "status", "-u", bob(), "messages", "INBOX"});
    // The number starts right after "messages=", which is nine characters long; from "INBOX
    // messages=3" atoi reads 3.
    int before = std::atoi(status.c_str() + status.find("messages=") + 9);
    ASSERT_TRUE(send(config(Security::tls), password(), "arrives"));
    // Acceptance by the SMTP server and arrival in the mailbox are separate events, so the test
    // waits for the count instead of reading it once.
    EXPECT_TRUE(server_->wait_for_inbox(bob(), before + 1));
}

// A server that announces no AUTH: libcurl would go on without logging in. The
// operation fails as a login failure and the server never gets the message.
class SmtpWithoutAuth : public SmtpTransportTest, public ::testing::WithParamInterface<Security> {};

TEST_P(SmtpWithoutAuth, FailsAsLoginFailureAndSendsNothing) {
    server_->smtp_offer_auth({});
    auto before = server_->smtp_received().size();
    // Both kinds of credential must fail with the same text, on the sending path and on the
    // checking path.
    for (bool use_token : {false, true}) {
        auto sent = send(config(GetParam()), use_token ? token() : password(), "no-auth");
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), login_text(kNoMechanismText));
        auto checked = check(config(GetParam()), use_token ? token() : password());
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), login_text(kNoMechanismText));
    }
    // The error alone would not show that the client stopped in time; the unchanged count shows
    // that no message was handed over without a login.
    EXPECT_EQ(server_->smtp_received().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Transport, SmtpWithoutAuth,
                         ::testing::Values(Security::tls, Security::starttls, Security::none));

// Each half offers just the mechanisms that the credential cannot use: XOAUTH2 for a password,
// then PLAIN and LOGIN for a token. The result must be the same text as with no AUTH at all,
// wherever the AUTH line stands in the answer.
TEST_F(SmtpTransportTest, NoCompatibleMechanismIsALoginFailure) {
    auto before = server_->smtp_received().size();
    for (bool auth_last : {false, true}) {
        server_->smtp_offer_auth({"XOAUTH2"}, auth_last);
        auto sent = send(config(Security::tls), password(), "no-mechanism");
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), login_text(kNoMechanismText));

        server_->smtp_offer_auth({"PLAIN", "LOGIN"}, auth_last);
        auto checked = check(config(Security::tls), token());
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), login_text(kNoMechanismText));
    }
    EXPECT_EQ(server_->smtp_received().size(), before);
}

TEST_F(SmtpTransportTest, WrongPasswordAndWrongTokenAreLoginFailures) {
    auto sent = send(config(Security::starttls), model::Password{"wrong-pw"}, "wrong-password");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(),
              login_text("permanent error (535): 5.7.8 Authentication credentials invalid"));

    // libcurl ends the exchange at XOAUTH2's error challenge (base64 JSON) instead of
    // answering it and reading the 535 that would follow.
    auto checked = check(config(Security::tls), model::OAuthToken{"wrong-token"});
    ASSERT_FALSE(checked);
    std::string expected = login_text("authentication failed (334 eyJ");
    // The wording function closes its text with a full-width parenthesis, but the real challenge
    // goes on after the "eyJ". The parenthesis is cut off by its length in bytes, three in UTF-8,
    // which leaves an open prefix to compare with.
    expected.resize(expected.size() - std::string_view("）").size());
    EXPECT_TRUE(checked.error().text.starts_with(expected)) << checked.error();
}

// This entry point takes the bare password instead of a credential. A wrong one must give the same
// text as a send with a wrong password does.
TEST_F(SmtpTransportTest, LoginCheckWithAPasswordTakesTheRightOneOnly) {
    auto good = rt_.block_on(
        test_smtp_login(config(Security::tls), alice(), server_->users()[0].password, options()));
    EXPECT_TRUE(good) << good.error();
    auto wrong =
        rt_.block_on(test_smtp_login(config(Security::starttls), alice(), "wrong-pw", options()));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(),
              login_text("permanent error (535): 5.7.8 Authentication credentials invalid"));
}

// Refusals at each step, with the texts they give.
struct RefusalCase {
    const char* name;
    SmtpRejection rejection;
    std::string expected;
    bool also_for_check;  // the step is part of a login check too
};

class SmtpRefusals : public SmtpTransportTest, public ::testing::WithParamInterface<RefusalCase> {};

// The refusal stays in force for all three securities, since it is withdrawn only in TearDown.
// Steps after the login, such as MAIL or RCPT, do not occur in a login check, so those cases run
// the send alone.
TEST_P(SmtpRefusals, GiveTheirText) {
    const RefusalCase& c = GetParam();
    server_->smtp_reject(c.rejection);
    auto before = server_->smtp_received().size();
    for (Security security : {Security::tls, Security::starttls, Security::none}) {
        auto sent = send(config(security), password(), std::string("refused-") + c.name);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), c.expected);
        if (c.also_for_check) {
            auto checked = check(config(security), password());
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.expected);
        }
    }
    // Holds for the refusal at DATA too: the server must not count a message that it turned down
    // at that step.
    EXPECT_EQ(server_->smtp_received().size(), before);
}

// The expected texts show that the reply decides the kind of error, not the step alone. At AUTH,
// 535 and a 454 that speaks of an authentication failure become login failures, while a 550
// remains a general SMTP error. A 451 whose words mention a timeout gives the time-out text,
// although the server answered.
INSTANTIATE_TEST_SUITE_P(
    Transport, SmtpRefusals,
    ::testing::Values(
        RefusalCase{"ehlo",
                    {"ehlo", 554, "5.7.1 Not welcome"},
                    "SMTP 错误：permanent error (554): 5.7.1 Not welcome",
                    true},
        RefusalCase{"auth_535",
                    {"auth", 535, "5.7.8 Credentials refused"},
                    login_text("permanent error (535): 5.7.8 Credentials refused"),
                    true},
        RefusalCase{"auth_words",
                    {"auth", 454, "4.7.0 Temporary authentication failure"},
                    login_text("transient error (454): 4.7.0 Temporary authentication failure"),
                    true},
        RefusalCase{"auth_other",
                    {"auth", 550, "5.7.1 Rejected by test"},
                    "SMTP 错误：permanent error (550): 5.7.1 Rejected by test",
                    true},
        RefusalCase{"mail",
                    {"mail", 550, "5.7.1 Sender not allowed"},
                    "SMTP 错误：permanent error (550): 5.7.1 Sender not allowed",
                    false},
        RefusalCase{"mail_timeout_words",
                    {"mail", 451, "4.4.2 Timeout talking to the queue"},
                    std::string(kTimeoutText),
                    false},
        RefusalCase{"rcpt",
                    {"rcpt", 550, "5.1.1 Mailbox unavailable"},
                    "SMTP 错误：permanent error (550): 5.1.1 Mailbox unavailable",
                    false},
        // A size that holds 535 is no refused login: the message is too large.
        RefusalCase{"rcpt_size_holding_535",
                    {"rcpt", 552, "5.3.4 Message size 153500 exceeds the limit"},
                    "SMTP 错误：permanent error (552): 5.3.4 Message size 153500 exceeds the limit",
                    false},
        RefusalCase{"data",
                    {"data", 554, "5.6.0 Message refused"},
                    "SMTP 错误：permanent error (554): 5.6.0 Message refused",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmtpTransportTest, RefusedNoopMeansTheServerRefusesTheConnection) {
    // The login itself succeeds here and the NOOP after it is turned down. That case has a fixed
    // text of its own, without the server's reply in it.
    server_->smtp_reject({"noop", 554, "5.7.0 Go away"});
    auto checked = check(config(Security::tls), password());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "SMTP 服务器拒绝连接");
}

TEST_F(SmtpTransportTest, StarttlsThatTheServerDoesNotOfferFailsWithoutLoggingIn) {
    auto before = server_->smtp_received().size();
    // The plain listener has no STARTTLS to offer, so the only way to go on would be in clear
    // text. The unchanged count below shows that the send did not do so.
    ServerConfig c{"127.0.0.1", server_->smtp_plain_port(), Security::starttls};
    auto sent = send(c, password(), "no-starttls");
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().text.starts_with("SMTP 错误：")) << sent.error();
    EXPECT_EQ(server_->smtp_received().size(), before);
}

TEST_F(SmtpTransportTest, ServerCertificateIsCheckedAgainstTheTrust) {
    // The fixture's certificate is signed by the test CA, which production trust
    // does not hold.
    auto sent = send(config(Security::tls), password(), "untrusted", SmtpOptions{});
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().text.starts_with("SMTP 错误：")) << sent.error();
    auto checked = check(config(Security::starttls), password(), SmtpOptions{});
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().text.starts_with("SMTP 错误：")) << checked.error();
}

TEST_F(SmtpTransportTest, WrongNameAndUntrustedCertificatesAreRefused) {
    for (const auto* pair : {&TestCa::get().wrong_name, &TestCa::get().untrusted}) {
        // The certificate is fixed when the peer is built, so each pass needs a new one. The
        // client keeps the fixture's options, which do trust the test CA; the refusal therefore
        // has to come from the certificate itself.
        testing::ScriptedSmtpServer peer(*pair);
        ServerConfig c{"localhost", peer.port(), Security::tls};
        auto checked = check(c, password());
        ASSERT_FALSE(checked);
        EXPECT_TRUE(checked.error().text.starts_with("SMTP 错误：")) << checked.error();
    }
}

TEST_F(SmtpTransportTest, PlaintextToAnotherHostIsRefusedBeforeConnecting) {
    // Only the transport is built here, so none of these hosts is contacted. The host is compared
    // exactly as written: "LOCALHOST" is not folded to lower case and the leading space is not
    // trimmed, so both are refused, while the three loopback spellings below pass.
    for (const char* host : {"mail.example.com", "LOCALHOST", "10.0.0.1", " 127.0.0.1"}) {
        auto t = build_smtp_transport({host, 25, Security::none}, "u", model::Password{"p"});
        ASSERT_FALSE(t) << host;
        EXPECT_EQ(t.error(), model::kPlaintextRefusedText);
    }
    for (const char* host : {"localhost", "127.0.0.1", "::1"})
        EXPECT_TRUE(build_smtp_transport({host, 25, Security::none}, "u", model::Password{"p"}))
            << host;
}

TEST_F(SmtpTransportTest, HostThatCannotBeATlsNameIsATlsSettingsError) {
    // Placed in a URL, such characters would change its meaning: "/evil" would become part of the
    // path and "user@" a user name. The port and the credential are ordinary, so the host is the
    // only reason for the error.
    for (const char* host : {"", "mail.example.com/evil", "user@mail.example.com", "a b"}) {
        auto t = build_smtp_transport({host, 465, Security::tls}, "u", model::Password{"p"});
        ASSERT_FALSE(t) << host;
        EXPECT_TRUE(t.error().text.starts_with("TLS 参数错误：")) << t.error();
    }
}

TEST_F(SmtpTransportTest, TransportKeepsThePortAsStoredAndNamesTheComputerInEhlo) {
    auto t = build_smtp_transport({"smtp.example.com", 2525, Security::starttls}, "u",
                                  model::Password{"p"});
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->url.starts_with("smtp://smtp.example.com:2525/")) << t->url;
    // An IPv6 address needs brackets in the URL, because in "::1:465" the port could not be told
    // from the address. Implicit TLS also changes the scheme to smtps, whereas STARTTLS keeps
    // smtp.
    auto v6 = build_smtp_transport({"::1", 465, Security::tls}, "u", model::Password{"p"});
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->url.starts_with("smtps://[::1]:465/")) << v6->url;
    // The name depends on the machine that runs the test, so it can only be checked for not being
    // empty.
    EXPECT_FALSE(ehlo_name().empty());
}

// Time limits, scaled down, against a peer that stops answering at one step.
std::optional<std::string> stall_at(const std::string& verb, const std::string& line) {
    if (line.starts_with(verb)) return std::nullopt;
    if (line.starts_with("EHLO")) return "250-scripted\r\n250-AUTH PLAIN\r\n250 HELP\r\n";
    if (line.starts_with("AUTH")) return "334 \r\n";
    if (line.starts_with("QUIT")) return "221 bye\r\n";
    for (const char* known : {"MAIL", "RCPT", "DATA", "NOOP", "RSET"})
        if (line.starts_with(known)) return "250 ok\r\n";
    return "235 2.7.0 ok\r\n";  // the credentials line of AUTH PLAIN
}

TEST_F(SmtpTransportTest, TimeOutsGiveTheSendingTimeOutText) {
    SmtpOptions quick = options();
    quick.timings = {std::chrono::milliseconds(300), std::chrono::milliseconds(1000)};
    {
        // A null script is allowed here: without a greeting the peer stalls before it would call
        // the script. It serves one connection at a time, so the check below is accepted only
        // after the send has closed its own.
        testing::ScriptedSmtpServer silent(std::nullopt, nullptr);
        ServerConfig c{"127.0.0.1", silent.port(), Security::none};
        auto sent = send(c, password(), "silent", quick);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), kTimeoutText);
        auto checked = check(c, password(), quick);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), kTimeoutText);
    }
    {
        // TLS that never starts: the connect limit.
        testing::ScriptedSmtpServer silent(std::nullopt, nullptr);
        auto checked = check({"127.0.0.1", silent.port(), Security::tls}, password(), quick);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), kTimeoutText);
    }
    {
        // This peer lets the client log in and falls silent at MAIL, so the limit has to hold in
        // the middle of a conversation too. The block ends the peer and joins its thread before
        // the next one starts.
        testing::ScriptedSmtpServer peer("220 scripted\r\n",
                                         [](const std::string& l) { return stall_at("MAIL", l); });
        auto sent = send({"127.0.0.1", peer.port(), Security::none}, password(), "stall", quick);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), kTimeoutText);
    }
    {
        // NOOP is the step that follows the login in a check, so this is the checking path's
        // counterpart of the stall at MAIL.
        testing::ScriptedSmtpServer peer("220 scripted\r\n",
                                         [](const std::string& l) { return stall_at("NOOP", l); });
        auto checked = check({"127.0.0.1", peer.port(), Security::none}, password(), quick);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), kTimeoutText);
    }
}

// Each step of the opening has its own limit: a server that takes a while at every
// step, longer in all than the connect limit, is still served.
// (No fixture: the scripted peer is all it needs.)
TEST(SmtpTimings, EachStepOfTheOpeningHasItsOwnLimit) {
    SmtpOptions quick;
    // The peer waits 200 ms before each answer. EHLO, AUTH and the credentials line alone take 600
    // ms, more than the 400 ms limit, yet no single step exceeds it. One limit over the whole
    // opening would fail this test.
    quick.timings = {std::chrono::milliseconds(400), std::chrono::milliseconds(1000)};
    testing::ScriptedSmtpServer slow("220 scripted\r\n", [](const std::string& l) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return stall_at("none", l);
    });
    runtime::Runtime rt(1);
    auto checked = rt.block_on(smtp_connect_check({"127.0.0.1", slow.port(), Security::none},
                                                  "alice", model::Password{"pw"}, quick));
    EXPECT_TRUE(checked) << checked.error();
}

std::string base64(std::string_view bytes) {
    // Every three bytes, or part of three, give four characters: 15 bytes need 4 * (17 / 3) = 20.
    // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator, so
    // the buffer needs no extra byte.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return out;
}

// Every line the mail core logs at any level while it lives.
class CapturedLog {
  public:
    CapturedLog() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured_);
        // spdlog filters at the logger and again at the sink, so both have to be at trace level or
        // the most detailed lines would be missing from the search.
        sink->set_level(spdlog::level::trace);
        log::set_sink(sink);
        for (const char* target : {"mail_core::smtp", "mail_core::engine", "mail_core::imap"})
            log::logger(target)->set_level(spdlog::level::trace);
    }
    // The sink writes into captured_ by reference. It is taken out here, in the destructor's body,
    // because the stream is destroyed right after it.
    ~CapturedLog() { log::set_sink(nullptr); }
    std::string text() const { return captured_.str(); }

  private:
    std::ostringstream captured_;
};

TEST_F(SmtpTransportTest, NoSecretReachesTheLogOrAnErrorText) {
    // Has to exist before the first operation, or the lines logged until then would escape the
    // search.
    CapturedLog captured;

    const std::string secret = "wrong-secret-pw";
    const std::string wrong_token = "wrong-secret-token";
    std::vector<std::string> texts;
    for (Security security : {Security::tls, Security::starttls, Security::none}) {
        if (auto r = send(config(security), model::Password{secret}, "secret"); !r)
            texts.push_back(r.error().text);
        if (auto r = check(config(security), model::OAuthToken{wrong_token}); !r)
            texts.push_back(r.error().text);
        // A successful send puts the real password through the same code, so the search also
        // covers a login that leaves no error text.
        ASSERT_TRUE(send(config(security), password(), "secret-ok"));
    }
    // Two failures for each of three securities. Without this check an unexpected success would
    // leave fewer texts to search and the test would still pass.
    ASSERT_EQ(texts.size(), 6u);

    // Holds the secrets in clear, and the wrong password also as PLAIN sends it (NUL, user, NUL,
    // password) and as LOGIN sends it. The first NUL needs the length argument: built from the
    // literal alone, the string would end at that NUL and be empty.
    std::vector<std::string> forbidden{secret,
                                       wrong_token,
                                       server_->users()[0].password,
                                       server_->users()[0].oauth_token,
                                       base64(std::string("\0", 1) + alice() + '\0' + secret),
                                       base64(secret)};
    texts.push_back(captured.text());
    for (const auto& text : texts)
        for (const auto& f : forbidden) EXPECT_EQ(text.find(f), std::string::npos) << text;
}

// A server that refuses the login with a reply quoting the client's AUTH lines,
// whole or cut short: the reply's line is left out of the error text, and no
// form of the password or token (clear, or base64 as each mechanism sends it)
// reaches the text or the log. (No fixture: the scripted peer is all it needs.)
TEST(SmtpQuotingServer, NoFormOfTheSecretInTheErrorOrTheLog) {
    CapturedLog captured;

    const std::string user = "alice@example.test";
    const std::string pw = "quoted-secret-pw";
    const std::string token = "quoted-secret-token";
    struct Case {
        std::string mechanism;
        model::LoginCredential credential;
        std::size_t quoted;
    };
    // The cut at 30 bytes falls inside the encoded credential: "AUTH PLAIN " takes 11 bytes and
    // leaves 19 of it, "AUTH XOAUTH2 " takes 13 and leaves 17. LOGIN sends its answers on lines of
    // their own, and the echo joins them.
    const Case cases[] = {
        {"PLAIN", model::Password{pw}, std::string::npos},
        {"PLAIN", model::Password{pw}, 30},
        {"LOGIN", model::Password{pw}, std::string::npos},
        {"XOAUTH2", model::OAuthToken{token}, std::string::npos},
        {"XOAUTH2", model::OAuthToken{token}, 30},
    };
    // The XOAUTH2 literal is split after "\x01" because a hex escape takes in every hex digit that
    // follows, and the "a" of "auth" is one.
    const std::vector<std::string> forbidden = {
        pw,
        token,
        base64(std::string("\0", 1) + user + '\0' + pw),
        base64(pw),
        base64("user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01"),
    };
    runtime::Runtime rt(1);
    std::string texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mechanism + " " + std::to_string(c.quoted));
        // The mechanism and the cut are bound into the script, so each case gets its own peer. It
        // lives until the end of the pass and so outlasts the check.
        testing::ScriptedSmtpServer peer("220 scripted\r\n",
                                         testing::quoting_auth_script(c.mechanism, c.quoted));
        const ServerConfig config{"127.0.0.1", peer.port(), Security::none};
        auto checked = rt.block_on(smtp_connect_check(config, user, c.credential));
        ASSERT_FALSE(checked);
        // The code 535 survives and still marks a login failure, while the whole reply line gives
        // way to the omission text, for a short quote as for a full one.
        EXPECT_EQ(checked.error(),
                  login_text("permanent error (535): " + std::string(net::kOmittedLine)));
        texts += checked.error().text + "\n";
    }
    texts += captured.text();
    // Looking for whole forms would miss a quote that was cut short. Twelve characters fit into
    // the 17 or 19 that remain after the cut, so the second search would find such a piece.
    for (const auto& f : forbidden) {
        EXPECT_EQ(texts.find(f), std::string::npos) << texts;
        // Not even the start of an encoded form.
        EXPECT_EQ(texts.find(f.substr(0, 12)), std::string::npos) << texts;
    }
}

}  // namespace
}  // namespace mail_core::smtp
