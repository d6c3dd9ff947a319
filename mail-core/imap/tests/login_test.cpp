/*
 * Runs the whole opening of an IMAP session against a scripted server on loopback: connect,
 * greeting, optional STARTTLS and ID, then LOGIN or XOAUTH2, then CAPABILITY. Each script lists
 * the lines the server sends and those it expects, tags included, so an extra, missing or
 * reordered command shows up when finish() returns something other than an empty string.
 * received() gives the lines the client sent, which is how tests prove that no secret left the
 * client. Two tests also capture the log to look for secrets there.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "imap/session.h"
#include "imap/tests/scripted_server.h"
#include "imap/tests/test_support.h"
#include "net/login_secrets.h"
#include "net/transport.h"
#include "runtime/log.h"

namespace mail_core::imap {
namespace {

using namespace testing;

// The address has to be loopback: without encryption, a connection to another host is refused
// before it starts.
ServerConfig local(const ScriptedServer& s, Security sec) {
    return ServerConfig{"127.0.0.1", s.port(), sec};
}

// The user name is fixed to "alice", so scripts and log checks can search for it.
Result<ImapSession> connect(const ScriptedServer& s, Security sec, model::LoginCredential cred,
                            ConnectOptions options = test_options()) {
    return run(imap_connect_and_login(local(s, sec), "alice", std::move(cred), options));
}

// Offers neither IDLE nor MOVE, so a test that finds them has proved that the later CAPABILITY
// answer was used.
const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready";

TEST(LoginTest, PasswordLoginAndCapabilities) {
    ScriptedServer s({send(kGreeting), expect(R"(A1 LOGIN "alice" "p\"w\\")"), send("A1 OK in"),
                      expect("A2 CAPABILITY"), send("* CAPABILITY IMAP4rev1 idle move AUTH=plain"),
                      send("A2 OK done"), stall()});
    auto r = connect(s, Security::none, model::Password{"p\"w\\"});
    ASSERT_TRUE(r) << r.error();
    // The server wrote "move" in lower case, so the lookup ignores case. It also accepts part of a
    // name, as "mov" shows, and an empty name counts as present.
    EXPECT_TRUE(has_capability(*r, "MOVE"));
    EXPECT_TRUE(has_capability(*r, "mov"));
    EXPECT_TRUE(has_capability(*r, "IDLE"));
    EXPECT_TRUE(has_capability(*r, "AUTH=PLAIN"));
    EXPECT_FALSE(has_capability(*r, "UIDPLUS"));
    EXPECT_TRUE(has_capability(*r, ""));
    // The client's end is released before finish(), because the script ends in stall() with the
    // connection still held.
    r->session.reset();
    EXPECT_EQ(s.finish(), "");
}

TEST(LoginTest, SecretsNeverReachTheLog) {
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    // At trace level the sink itself drops nothing, so a secret logged at even the lowest level
    // would be caught.
    sink->set_level(spdlog::level::trace);
    log::set_sink(sink);
    // The token travels inside base64, where a search for its plain text finds nothing, so the
    // encoded form is kept for a search of its own.
    std::string token_payload = xoauth2_response("alice", "secret-token");
    ScriptedServer a({send(kGreeting), expect(R"(A1 LOGIN "alice" "secret-pw")"), send("A1 OK"),
                      expect("A2 CAPABILITY"), send("A2 OK"), stall()});
    auto r = connect(a, Security::none, model::Password{"secret-pw"});
    ASSERT_TRUE(r) << r.error();
    r->session.reset();
    ScriptedServer b({send(kGreeting), expect("A1 AUTHENTICATE XOAUTH2"), send("+ "),
                      expect(token_payload), send("A1 OK"), expect("A2 CAPABILITY"), send("A2 OK"),
                      stall()});
    r = connect(b, Security::none, model::OAuthToken{"secret-token"});
    ASSERT_TRUE(r) << r.error();
    r->session.reset();
    // Detached before the text is read and before the local stream that the sink writes to is
    // destroyed.
    log::set_sink(nullptr);
    std::string text = captured.str();
    // Guards the checks below: with an empty capture, each search for a secret would pass without
    // proving anything.
    EXPECT_NE(text.find("LOGIN"), std::string::npos) << "commands are logged by their verb";
    EXPECT_EQ(text.find("secret-pw"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
    EXPECT_EQ(text.find(token_payload), std::string::npos) << text;
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
}

// A server that quotes what the client sent in its refusal: the XOAUTH2
// response (whole, or its start) leaves the server's text out, a password it
// repeats as LOGIN quoted it is replaced; nothing of either reaches the error
// text or the log.
TEST(LoginTest, ARefusalQuotingTheSecretShowsNoFormOfIt) {
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
    sink->set_level(spdlog::level::trace);
    log::set_sink(sink);
    const std::string token = "quoted-secret-token";
    const std::string payload = xoauth2_response("alice", token);
    const std::string pw = R"(pa"ss\word)";
    // The same password as LOGIN sends it, escaped. A server may echo either form, and a search
    // for one does not find the other.
    const std::string quoted_pw = R"(pa\"ss\\word)";
    struct Case {
        std::vector<Step> script;
        model::LoginCredential credential;
        std::string error;
    };
    const std::string omitted(net::kOmittedLine);
    // The first two cases echo the token payload, whole and cut to 30 characters, and lose the
    // server's entire text. The third echoes the password in both forms; there only the password
    // is replaced, each time by six asterisks, and the words around it stay.
    const Case cases[] = {
        {{send(kGreeting), expect("A1 AUTHENTICATE XOAUTH2"), send("+ "), expect(payload),
          send("A1 NO [AUTHENTICATIONFAILED] invalid " + payload), stall()},
         model::OAuthToken{token},
         "登录失败：Google 授权无效或已过期（" + omitted + "）"},
        {{send(kGreeting), expect("A1 AUTHENTICATE XOAUTH2"), send("+ "), expect(payload),
          send("A1 NO invalid " + payload.substr(0, 30) + "..."), stall()},
         model::OAuthToken{token},
         "登录失败：Google 授权无效或已过期（" + omitted + "）"},
        {{send(kGreeting), expect("A1 LOGIN \"alice\" \"" + quoted_pw + "\""),
          send("A1 NO [AUTHENTICATIONFAILED] \"" + quoted_pw + "\" is not " + pw), stall()},
         model::Password{pw},
         "登录失败：请确认使用的是授权码而不是登录密码（NO [AUTHENTICATIONFAILED] \"******\" is "
         "not ******）"},
    };
    std::string texts;
    for (const auto& c : cases) {
        ScriptedServer s(c.script);
        auto r = connect(s, Security::none, c.credential);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        texts += r.error().text + "\n";
    }
    log::set_sink(nullptr);
    // Error texts and log are joined so that one search covers both.
    texts += captured.str();
    // The slice of 12 characters from offset 10 lies within the 30 that the second case echoes, so
    // a partly shown payload is found as well.
    for (const std::string& form : {token, payload, payload.substr(10, 12), pw, quoted_pw})
        EXPECT_EQ(texts.find(form), std::string::npos) << form << " in " << texts;
}

TEST(LoginTest, LineBreakInPasswordIsRefusedBeforeSending) {
    ScriptedServer s({send(kGreeting), stall()});
    // Sent as it is, the line break would end the LOGIN line and the rest would reach the server
    // as a command of its own, "A9 LOGOUT".
    auto r = connect(s, Security::none, model::Password{"a\r\nA9 LOGOUT"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("登录失败：请确认使用的是授权码而不是登录密码（"))
        << r.error();
    EXPECT_EQ(s.finish(), "");
    // An empty list shows that the refusal happened on the client, before any command was written.
    EXPECT_TRUE(s.received().empty());
}

TEST(LoginTest, PlainConnectionOnlyToLoopback) {
    // Names under .invalid never resolve. Getting this message and not a lookup error shows that
    // the check comes before any network access.
    auto r = run(imap_connect_with_password({"mail.example.invalid", 143, Security::none}, "a", "b",
                                            test_options()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "为保护授权码，不允许对非本机服务器使用无加密连接（请选择 SSL/TLS 或 STARTTLS）");
}

TEST(LoginTest, ConnectionRefused) {
    // Outlives the block below: the port belonged to a real server that is gone by the second
    // attempt, so nobody listens there.
    std::uint16_t port;
    {
        ScriptedServer s({close()});
        port = s.port();
        // Connect once so the server's thread ends, then the port is free again.
        auto r = run(imap_connect_with_password({"127.0.0.1", port, Security::none}, "a", "b",
                                                test_options(300ms)));
        EXPECT_FALSE(r);
    }
    auto r = run(
        imap_connect_with_password({"127.0.0.1", port, Security::none}, "a", "b", test_options()));
    ASSERT_FALSE(r);
    // Only the beginning is compared, which leaves the cause after the colon open.
    EXPECT_TRUE(r.error().text.starts_with("无法连接 127.0.0.1:" + std::to_string(port) + "："))
        << r.error();
}

TEST(LoginTest, GreetingBye) {
    // A BYE in place of the greeting is reported as a failed login, and the server's reason must
    // survive in the text.
    ScriptedServer s({send("* BYE too many connections"), close()});
    auto r = connect(s, Security::none, model::Password{"pw"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("登录失败：请确认使用的是授权码而不是登录密码（"))
        << r.error();
    EXPECT_NE(r.error().text.find("too many connections"), std::string::npos) << r.error();
}

TEST(LoginTest, StarttlsRefusedEndsTheConnection) {
    ScriptedServer s({send(kGreeting), expect("A1 STARTTLS"), send("A1 BAD not now"), stall()});
    auto r = connect(s, Security::starttls, model::Password{"pw"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "服务器不支持 STARTTLS：BAD not now");
    EXPECT_EQ(s.finish(), "");
    // Had the client gone on without encryption, a LOGIN with the password would be listed here
    // too.
    EXPECT_EQ(s.received(), std::vector<std::string>{"A1 STARTTLS"});
}

TEST(LoginTest, FailedStarttlsHandshakeNeverFallsBackToPlain) {
    // The server says OK and then drops the connection instead of a handshake.
    ScriptedServer s({send(kGreeting), expect("A1 STARTTLS"), send("A1 OK go ahead"), close()});
    auto r = connect(s, Security::starttls, model::Password{"pw"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("TLS 握手失败：")) << r.error();
    s.finish();
    // After the failed handshake no LOGIN may follow in clear, although the server had already
    // agreed to STARTTLS.
    EXPECT_EQ(s.received(), std::vector<std::string>{"A1 STARTTLS"});
}

TEST(LoginTest, BytesAfterStarttlsOkAreDiscarded) {
    // A forged answer to the next command, sent in clear right behind the OK, must
    // never be read: the login is decided by what comes over TLS.
    ScriptedServer s({send(kGreeting), expect("A1 STARTTLS"),
                      send_raw("A1 OK begin TLS\r\n* CAPABILITY FORGED\r\nA2 OK forged login\r\n"),
                      start_tls(), expect(R"(A2 LOGIN "alice" "pw")"),
                      send("A2 NO [AUTHENTICATIONFAILED] over tls"), stall()});
    auto r = connect(s, Security::starttls, model::Password{"pw"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "登录失败：请确认使用的是授权码而不是登录密码（NO [AUTHENTICATIONFAILED] over tls）");
    EXPECT_EQ(s.finish(), "");
}

TEST(LoginTest, IdAnsweredBadStillLogsIn) {
    // ID uses up tag A1 even when it is refused, so LOGIN moves to A2 and CAPABILITY to A3.
    ScriptedServer s({send(kGreeting),
                      expect(R"(A1 ID ("name" "orvanta" "version" "0.1.0" "vendor" "orvanta"))"),
                      send("A1 BAD unknown command"), expect(R"(A2 LOGIN "alice" "pw")"),
                      send("A2 OK in"), expect("A3 CAPABILITY"), send("A3 OK"), stall()});
    auto options = test_options();
    // Forces the ID command, which the other tests show is not sent to a loopback host by default.
    options.always_send_id = true;
    auto r = connect(s, Security::none, model::Password{"pw"}, options);
    ASSERT_TRUE(r) << r.error();
    r->session.reset();
    EXPECT_EQ(s.finish(), "");
}

TEST(LoginTest, NeedsIdCommand) {
    // The end of the host name decides, in any letter case and without regard to dots:
    // "mail.xqq.com" matches through "qq.com", while "qq.com.example" has it at the wrong end.
    EXPECT_TRUE(needs_id_command("imap.qq.com"));
    EXPECT_TRUE(needs_id_command("IMAP.163.COM"));
    EXPECT_TRUE(needs_id_command("imap.exmail.qq.com"));
    EXPECT_TRUE(needs_id_command("yeah.net"));
    EXPECT_TRUE(needs_id_command("mail.xqq.com"));
    EXPECT_FALSE(needs_id_command("imap.gmail.com"));
    EXPECT_FALSE(needs_id_command("qq.com.example"));
}

TEST(LoginTest, Xoauth2ExactPayload) {
    // The bytes 0x01 separate the fields and two of them close the response. Here that makes 30
    // bytes, so the base64 text has 40 characters and no padding.
    std::string payload = xoauth2_response("alice", "tok-1");
    // base64("user=alice\x01" "auth=Bearer tok-1\x01\x01")
    EXPECT_EQ(payload, "dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2stMQEB");
    // The payload is not put on the AUTHENTICATE line; the client sends it only after the server's
    // "+".
    ScriptedServer s({send(kGreeting), expect("A1 AUTHENTICATE XOAUTH2"), send("+ "),
                      expect(payload), send("A1 OK welcome"), expect("A2 CAPABILITY"),
                      send("* CAPABILITY IMAP4rev1"), send("A2 OK"), stall()});
    auto r = connect(s, Security::none, model::OAuthToken{"tok-1"});
    ASSERT_TRUE(r) << r.error();
    r->session.reset();
    EXPECT_EQ(s.finish(), "");
}

TEST(LoginTest, Xoauth2Refused) {
    std::string payload = xoauth2_response("alice", "expired");
    // The server reports the refusal in a second challenge before its tagged NO. The client has to
    // answer that one too, here with the same payload, or the exchange would never reach the NO
    // whose text the error shows.
    ScriptedServer s({send(kGreeting), expect("A1 AUTHENTICATE XOAUTH2"), send("+ "),
                      expect(payload), send("+ eyJzdGF0dXMiOiI0MDEifQ=="), expect(payload),
                      send("A1 NO [AUTHENTICATIONFAILED] Invalid credentials"), stall()});
    auto r = connect(s, Security::none, model::OAuthToken{"expired"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "登录失败：Google 授权无效或已过期（NO [AUTHENTICATIONFAILED] Invalid credentials）");
    // A challenge that is not base64 fails the login.
    ScriptedServer t(
        {send(kGreeting), expect("A1 AUTHENTICATE XOAUTH2"), send("+ not base64!"), stall()});
    r = connect(t, Security::none, model::OAuthToken{"x"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("登录失败：Google 授权无效或已过期（")) << r.error();
}

// Each opening step that gets no answer fails with its own text.
TEST(LoginTest, StepTimeouts) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        Security security;
        std::string text;
    };
    std::string timeout(kTimeoutText);
    // Each script goes silent one step later than the one before. Under TLS the silence falls into
    // the handshake and is reported as a connection timeout. The last case shows that an accepted
    // LOGIN is not enough: without an answer to CAPABILITY the whole login fails.
    std::vector<Case> cases = {
        {"tls", {stall()}, Security::tls, "连接超时，请检查服务器地址与端口"},
        {"greeting", {stall()}, Security::none, "服务器没有响应问候语"},
        {"starttls", {send(kGreeting), stall()}, Security::starttls, "STARTTLS 超时"},
        {"login", {send(kGreeting), stall()}, Security::none, timeout},
        {"capability",
         {send(kGreeting), read_line(), send("A1 OK in"), stall()},
         Security::none,
         timeout},
    };
    for (auto& c : cases) {
        ScriptedServer s(c.script);
        // A short limit, since each case waits until it runs out.
        auto r = connect(s, c.security, model::Password{"pw"}, test_options(300ms));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.text) << c.name;
    }
}

TEST(LoginTest, IdTimeoutStillLogsIn) {
    auto options = test_options(300ms);
    options.always_send_id = true;
    // The two lines read are ID and LOGIN; ID gets no answer in time and the client moves on. Its
    // late "A1 OK" arrives while A3 is pending and must be skipped, not taken as the answer to
    // CAPABILITY.
    ScriptedServer s({send(kGreeting), read_line(), read_line(), send("A2 OK in"),
                      expect("A3 CAPABILITY"), send("A1 OK late id"), send("A3 OK"), stall()});
    auto r = connect(s, Security::none, model::Password{"pw"}, options);
    ASSERT_TRUE(r) << r.error();
    r->session.reset();
    EXPECT_EQ(s.finish(), "");
}

TEST(LoginTest, TlsRefusedForWrongNameAndUnknownCa) {
    for (auto cert : {Certificate::WrongName, Certificate::Untrusted}) {
        // The second argument makes the server speak TLS from the first byte, without STARTTLS.
        ScriptedServer s({send(kGreeting), stall()}, true, cert);
        auto r = connect(s, Security::tls, model::Password{"pw"});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text.starts_with("TLS 握手失败：")) << r.error();
        s.finish();
        // The certificate is checked before anything is sent, so the password never reaches such a
        // server.
        EXPECT_TRUE(s.received().empty());
    }
    // The right certificate, by IP address and by name.
    for (std::string host : {"127.0.0.1", "localhost"}) {
        ScriptedServer s({send(kGreeting), expect(R"(A1 LOGIN "alice" "pw")"), send("A1 OK"),
                          expect("A2 CAPABILITY"), send("A2 OK"), stall()},
                         true);
        auto r = run(imap_connect_with_password({host, s.port(), Security::tls}, "alice", "pw",
                                                test_options()));
        ASSERT_TRUE(r) << host << ": " << r.error();
        r->session.reset();
        EXPECT_EQ(s.finish(), "");
    }
}

TEST(LoginTest, TlsServerNames) {
    EXPECT_TRUE(net::tls_server_name("imap.example.com"));
    // Addresses are marked apart from names, since TLS does not allow an IP address in its server
    // name extension.
    EXPECT_TRUE(net::tls_server_name("::1")->is_ip);
    // A blank, an empty name and an empty label between two dots each make the name unusable,
    // which shows as an empty result.
    EXPECT_FALSE(net::tls_server_name("bad host"));
    EXPECT_FALSE(net::tls_server_name(""));
    EXPECT_FALSE(net::tls_server_name("a..b"));
}

}  // namespace
}  // namespace mail_core::imap
