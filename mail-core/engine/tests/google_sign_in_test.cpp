/*
 * Runs the Google sign-in from the authorisation address to the stored account, with local HTTPS
 * servers standing in for Google's token and userinfo endpoints and the fixture's servers for
 * Gmail. A test sets the answers, opens an engine and spawns run_google_oauth with the opener of a
 * Browser, which reads the redirect address and state out of the address it is given and calls the
 * loopback listener from a thread. The flow then trades the code for tokens, asks for the user's
 * details, checks IMAP and then SMTP, and stores the account. Tests that make it fail check the
 * error text and that no secret, cached token, account or list event remains. A Browser or
 * SilentServer owns a thread, so it has to outlive the flow that uses it.
 */
#include "engine/accounts/google_sign_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <map>

#include "account_fixture.h"
#include "credentials/tests/https_test_server.h"
#include "engine/core/credential.h"
#include "engine/core/startup.h"
#include "engine/core/wakeups.h"

using namespace mail_core;
using namespace mail_core::engine;
using namespace mail_core::engine::testing;
using credentials::testing::HttpsTestServer;
using model::Security;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A null name is read as no name, and unknown members of any shape are skipped. A member of the
// wrong type, a repeated email, a top level that is not an object and text that is not JSON all
// fail the whole parse.
TEST(GoogleUserinfo, ReadsEmailAndNameAndIgnoresTheRest) {
    auto info = parse_raw_userinfo(
        R"({"sub":"1","email":"a@example.com","name":null,"picture":{"x":[1]},"email_verified":true})");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info, (RawUserinfo{"a@example.com", std::nullopt}));
    for (const char* bad : {R"({"email":5})", R"({"name":["x"]})",
                            R"({"email":"a@b","email":"c@d"})", "[]", "not json"}) {
        EXPECT_FALSE(parse_raw_userinfo(bad)) << bad;
    }
}

// Blank covers Unicode white space such as the ideographic space U+3000, not just ASCII. A name
// with something visible in it is kept exactly, outer spaces included: " Al " stays " Al ".
TEST(GoogleUserinfo, DisplayNameIsTheNameUnlessItIsBlank) {
    const std::string email = "a@example.com";
    EXPECT_EQ(google_display_name(email, std::nullopt), email);
    EXPECT_EQ(google_display_name(email, "   "), email);
    EXPECT_EQ(google_display_name(email, "\u3000\t"), email);
    EXPECT_EQ(google_display_name(email, " Al "), " Al ");
}

// The user's browser: it is handed the authorisation address and then, from a
// thread of its own, follows the redirect to the loopback listener as Google
// would after the consent (or the refusal), or never comes back.
class Browser {
  public:
    enum class Then { consent, refuse, stay_away };
    explicit Browser(Then then = Then::consent) : then_(then) {}
    // The redirect thread uses this object's members, and destroying a std::thread that is still
    // joinable ends the process, so it is joined here unless response() already did so.
    ~Browser() {
        if (thread_.joinable()) thread_.join();
    }

    // Called when the address is opened, before the browser acts.
    std::function<void()> on_open;
    std::string code = "auth-code-Secret-7";

    // The returned function keeps a pointer to this Browser, which must therefore live until the
    // flow has ended. Use one Browser per sign-in: assigning a new thread over one not yet joined
    // would terminate the program.
    OpenAddress opener() {
        return [this](const std::string& address) -> Result<void> {
            {
                // The lock ends with this inner block. on_open and the redirect thread may call
                // param() or address(), which take the same non-recursive mutex.
                std::lock_guard lock(mutex_);
                address_ = address;
                params_.clear();
                auto q = address.find('?');
                for (auto& [k, v] : credentials::form_urldecode(
                         q == std::string::npos ? "" : std::string_view(address).substr(q + 1)))
                    params_[k] = v;
            }
            // Runs inside the flow's own call to the opener, so whatever it does, such as a
            // cancel, happens before the flow can begin to wait for the redirect.
            if (on_open) on_open();
            if (then_ != Then::stay_away) thread_ = std::thread([this] { follow_redirect(); });
            return {};
        };
    }

    // A parameter missing from the address gives an empty string, so a comparison with the
    // expected value fails without a crash.
    std::string param(const std::string& name) {
        std::lock_guard lock(mutex_);
        auto it = params_.find(name);
        return it == params_.end() ? std::string() : it->second;
    }
    std::string address() {
        std::lock_guard lock(mutex_);
        return address_;
    }
    // The port of the redirect address.
    std::uint16_t port() {
        auto uri = param("redirect_uri");
        auto colon = uri.rfind(':');
        return static_cast<std::uint16_t>(std::stoi(uri.substr(colon + 1)));
    }
    // What the listener answered the redirect.
    std::string response() {
        // Joining first waits for the whole answer and makes it valid to read response_ without
        // the mutex, as the thread that writes it has ended.
        if (thread_.joinable()) thread_.join();
        return response_;
    }
    // Whether the listener still takes connections.
    bool listener_open() {
        // Probes with a new connection to the redirect port, so it needs an address that has been
        // opened. Tests call it after the flow ends to see that the port was given up.
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect({asio::ip::address_v4::loopback(), port()}, ec);
        return !ec;
    }

  private:
    void follow_redirect() {
        // Both outcomes send back the state taken from the address, which is how a redirect is
        // tied to the request that started it. Only the consent carries a code.
        std::string query =
            then_ == Then::consent
                ? credentials::form_urlencode({{"code", code}, {"state", param("state")}})
                : credentials::form_urlencode(
                      {{"error", "access_denied"}, {"state", param("state")}});
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect({asio::ip::address_v4::loopback(), port()}, ec);
        // With no listener there is nothing to read; response_ stays empty and a test looking for
        // "200 OK" in it fails.
        if (ec) return;
        std::string request = "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        asio::write(s, asio::buffer(request), ec);
        // Reads until the listener closes the connection. The end of file that stops the read
        // arrives in ec as an error and is expected, so ec is not looked at.
        asio::read(s, asio::dynamic_buffer(response_), ec);
    }

    Then then_;
    // Guards address_ and params_, written by the opener and read by the test and the redirect
    // thread. response_ is protected by the join in response() instead.
    std::mutex mutex_;
    std::string address_;
    std::map<std::string, std::string> params_;
    std::string response_;
    std::thread thread_;
};

// A server that accepts one connection and says nothing until released, then
// closes it: a sign-in stays in its IMAP check for as long as the test wants.
class SilentServer {
  public:
    // Port 0 lets the system choose a free port, which is read back before the thread starts. The
    // acceptor is already listening by then, so a client can connect as soon as the constructor
    // returns.
    SilentServer() {
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::address_v4::loopback(), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] {
            tcp::socket s(io_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            accepted_.set_value();
            // The socket is local to this thread function: waiting here keeps the connection open
            // and silent, and returning closes it, which the client sees as the end of the stream.
            release_.get_future().wait();
        });
    }
    ~SilentServer() {
        // If no client ever came, the thread is still blocked in accept() and the join below would
        // hang. A connection made here lets it move on to the release.
        if (accepted_future_.wait_for(0s) != std::future_status::ready) {
            boost::system::error_code ec;
            tcp::socket poke(io_);
            poke.connect({asio::ip::address_v4::loopback(), port_}, ec);
        }
        release();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    // Waiting on the future does not consume it, so the destructor can ask it again. False means
    // that no client connected within ten seconds.
    bool wait_accepted() { return accepted_future_.wait_for(10s) == std::future_status::ready; }
    void release() {
        // A promise can be set only once and throws the second time. The flag lets a test release
        // early and the destructor release again; it has no lock, so call this from the test's
        // thread only.
        if (!released_) release_.set_value();
        released_ = true;
    }

  private:
    // The order of these members matters: acceptor_ is built from io_ and accepted_future_ from
    // accepted_, so each source has to be declared first.
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::promise<void> accepted_;
    std::future<void> accepted_future_ = accepted_.get_future();
    std::promise<void> release_;
    bool released_ = false;
    std::thread thread_;
};

// Records the ids whose refresh token was set, so a test can look for what a
// failed sign-in left behind under an id it never learnt.
class RecordingSecrets : public MemorySecretStore {
  public:
    // The id is noted before the token is stored, so an attempt shows up even if the store refuses
    // it. The lock covers just the list and is released before the base class is called.
    Result<void> set_refresh_token(const std::string& id, const std::string& v) override {
        {
            std::lock_guard lock(mutex_);
            ids_.push_back(id);
        }
        return MemorySecretStore::set_refresh_token(id, v);
    }
    std::vector<std::string> ids() {
        std::lock_guard lock(mutex_);
        return ids_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> ids_;
};

// Holds the pieces of a successful sign-in, from which a test changes the one that should fail.
// The engine is not opened here, because tests differ in how long it waits for the browser.
class GoogleSignInTest : public AccountServerTest {
  protected:
    void SetUp() override {
        // Makes the recorder the fixture's secret store before a test opens its engine, so checks
        // through secrets and through recording_ look at the same object.
        secrets = recording_;
        // By default both endpoints succeed: the access token is the one the mail servers accept
        // for alice, and the userinfo address is hers.
        token_server_.set_answer(200, token_answer(alice_token(), true));
        userinfo_server_.set_answer(200, R"({"sub":"42","email":")" + alice() +
                                             R"(","name":"Alice","email_verified":true})");
    }

    // The values are pasted into the JSON unescaped, so they must not contain quotes or
    // backslashes. Without the refresh token the answer is still valid JSON, as a later member
    // always follows.
    static std::string token_answer(const std::string& access, bool with_refresh) {
        std::string s = R"({"access_token":")" + access + R"(","expires_in":3599,)";
        if (with_refresh) s += R"("refresh_token":")" + std::string(kRefreshToken) + R"(",)";
        return s + R"("token_type":"Bearer","scope":"https://mail.google.com/ openid"})";
    }

    // Starts from the real Google configuration and replaces just the two endpoints the engine
    // itself calls. The authorisation address stays Google's; it is handed to the Browser, which
    // parses it and never loads it.
    credentials::OAuthClientConfig config() {
        auto c = credentials::build_google_client_config("client-1.apps", "Client-Secret-9");
        c.token_endpoint = token_server_.url();
        c.userinfo_endpoint =
            "https://localhost:" + std::to_string(userinfo_server_.port()) + "/userinfo";
        return c;
    }
    static GoogleSignInOptions servers() {
        return {imap_server(Security::tls), smtp_server(Security::tls)};
    }

    // wait bounds the time spent waiting for the redirect. The default leaves ample room for the
    // Browser's thread; the timeout test passes a few hundred milliseconds.
    std::shared_ptr<Engine> open_for_sign_in(Duration wait = 20s) {
        auto o = trusting_options();
        o.timings.sign_in = wait;
        o.timings.sign_in_read = 2s;
        return open_or_die(std::move(o));
    }

    // Returns at once with the flow running on a strand of its own, so a test can act while it
    // waits. The Browser is used through a pointer and must outlive the returned future's result.
    std::future<Result<model::Account>> start(const std::shared_ptr<Engine>& engine,
                                              Browser& browser,
                                              GoogleSignInOptions options = servers()) {
        return asio::co_spawn(asio::make_strand(runtime.io()),
                              run_google_oauth(engine, config(), browser.opener(), options),
                              asio::use_future);
    }
    static Result<model::Account> result(std::future<Result<model::Account>>& f) {
        // Thirty seconds is longer than the default twenty-second wait for the browser, so a flow
        // that ends by its own timeout is still collected. One that hangs becomes a test failure
        // instead of blocking in get().
        if (f.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the sign-in did not end";
            return fail(ErrorKind::other, std::string("no end"));
        }
        return f.get();
    }
    Result<model::Account> sign_in(const std::shared_ptr<Engine>& engine, Browser& browser,
                                   GoogleSignInOptions options = servers()) {
        auto f = start(engine, browser, std::move(options));
        return result(f);
    }

    // Nothing of a failed sign-in is left: no secret, no account, no list event.
    void expect_nothing_left(Engine& engine, std::size_t accounts = 0) {
        EXPECT_EQ(secrets->size(), 0u);
        EXPECT_EQ(stored_accounts(engine).size(), accounts);
        EXPECT_TRUE(sink->of<EngineEvent::Accounts>().empty());
        // A failed sign-in returns no id, so the recorded ids are the way to look for access
        // tokens left in the cache.
        for (const auto& id : recording_->ids()) EXPECT_FALSE(engine.access_tokens.get(id));
    }

    static constexpr std::string_view kRefreshToken = "Refresh-Secret-5";
    std::shared_ptr<RecordingSecrets> recording_ = std::make_shared<RecordingSecrets>();
    HttpsTestServer token_server_{TestCa::get().localhost};
    HttpsTestServer userinfo_server_{TestCa::get().localhost};
};

TEST_F(GoogleSignInTest, ConsentCreatesTheAccountWhoseTokenBothServersAccept) {
    // Created before the engine so that the secrets check at the end covers the log of the whole
    // run.
    LogCapture log;
    auto engine = open_for_sign_in();
    // The credential refreshes with the engine's own client configuration.
    engine->set_oauth_client(config());
    start_engine(engine);
    Browser browser;
    auto account = sign_in(engine, browser);
    ASSERT_TRUE(account) << account.error();

    // The address asked for the code with PKCE and the loopback redirect.
    EXPECT_TRUE(browser.address().starts_with("https://accounts.google.com/")) << browser.address();
    EXPECT_EQ(browser.param("client_id"), "client-1.apps");
    EXPECT_EQ(browser.param("code_challenge_method"), "S256");
    EXPECT_TRUE(browser.param("redirect_uri").starts_with("http://127.0.0.1:"));
    EXPECT_NE(browser.response().find("200 OK"), std::string::npos) << browser.response();
    EXPECT_FALSE(browser.listener_open());

    // The code went to the token endpoint with the verifier of that challenge.
    auto token_requests = token_server_.requests();
    ASSERT_EQ(token_requests.size(), 1u);
    std::map<std::string, std::string> form;
    for (auto& [k, v] : credentials::form_urldecode(token_requests[0].body)) form[k] = v;
    EXPECT_EQ(form["grant_type"], "authorization_code");
    EXPECT_EQ(form["code"], browser.code);
    EXPECT_EQ(credentials::pkce_challenge(form["code_verifier"]), browser.param("code_challenge"));
    // OAuth requires the redirect address in the token request to be the same as in the
    // authorisation request, so the port may not change in between.
    EXPECT_EQ(form["redirect_uri"], browser.param("redirect_uri"));
    EXPECT_EQ(form["client_secret"], "Client-Secret-9");
    auto userinfo_requests = userinfo_server_.requests();
    ASSERT_EQ(userinfo_requests.size(), 1u);
    EXPECT_EQ(userinfo_requests[0].method, "GET");
    EXPECT_NE(
        std::find(userinfo_requests[0].headers.begin(), userinfo_requests[0].headers.end(),
                  std::pair<std::string, std::string>{"Authorization", "Bearer " + alice_token()}),
        userinfo_requests[0].headers.end());

    // The account, stored, announced, running and woken.
    EXPECT_EQ(account->id.size(), 36u);
    EXPECT_EQ(account->email, alice());
    EXPECT_EQ(account->display_name, "Alice");
    EXPECT_EQ(account->color, account_color(account->id));
    EXPECT_EQ(account->imap, servers().imap);
    EXPECT_EQ(account->smtp, servers().smtp);
    EXPECT_EQ(account->username, alice());
    EXPECT_EQ(account->signature, "");
    EXPECT_EQ(account->auth_type, model::AuthType::oauth2);
    EXPECT_EQ(account->status, model::AccountStatus::syncing);
    EXPECT_EQ(account->last_error, std::nullopt);
    EXPECT_EQ(account->last_sync_at, std::nullopt);
    EXPECT_TRUE(account->enabled);
    EXPECT_EQ(stored_accounts(*engine), std::vector<model::Account>{*account});
    EXPECT_EQ(*secrets->get_refresh_token(account->id).value(), kRefreshToken);
    ASSERT_FALSE(sink->events().empty());
    EXPECT_EQ(sink->events().front(),
              (EngineEvent{EngineEvent::OAuth{"等待浏览器授权…", OAuthStage::waiting}}));
    ASSERT_EQ(sink->of<EngineEvent::Accounts>().size(), 1u);
    // The engine runs: the account's loop starts at once (its wake-up is
    // consumed by that loop).
    ASSERT_TRUE(hooks->wait_until([&] { return hooks->loops.size() == 1; }));
    {
        std::lock_guard lock(hooks->mutex);
        EXPECT_EQ(hooks->loops, std::vector<std::string>{account->id});
    }

    // The access token serves from the cache for its lifetime less a minute, is
    // then refreshed once, and the new one is cached in turn.
    const auto issued = engine->now_millis();
    // The lifetime of 3599 seconds is 3,599,000 ms. Exact equality works because the test's clock
    // has not moved between the issue of the token and this line.
    EXPECT_EQ(engine->access_tokens.get(account->id)->expires_at, issued + 3'599'000);
    // On failure this records the error and returns an empty string, so the comparison at the call
    // fails as well and no missing value is read.
    auto credential = [&] {
        auto c = runtime.block_on(account_credential(engine, *account));
        EXPECT_TRUE(c) << (c ? "" : c.error().text);
        return c ? std::get<model::OAuthToken>(*c).value : std::string();
    };
    // Moves on 3,538,999 ms, which leaves 60,001 ms of the lifetime: just over a minute, so the
    // cached token is still used and the count of token requests stays at one.
    clock->advance(3'599'000 - 60'001);
    EXPECT_EQ(credential(), alice_token());
    EXPECT_EQ(token_server_.requests().size(), 1u);
    // Now exactly 60,000 ms are left, and that already counts as due for a refresh.
    clock->advance(1);
    // This answer carries no refresh token, so the one stored at sign-in has to survive the
    // refresh; that is checked below.
    token_server_.set_answer(200, R"({"access_token":"Access-Secret-2","expires_in":3600})");
    EXPECT_EQ(credential(), "Access-Secret-2");
    // The second call must come from the cache: the token server has then seen two requests in
    // all, the code exchange and one refresh.
    EXPECT_EQ(credential(), "Access-Secret-2");
    ASSERT_EQ(token_server_.requests().size(), 2u);
    EXPECT_NE(token_server_.requests()[1].body.find("grant_type=refresh_token"), std::string::npos);
    EXPECT_EQ(*secrets->get_refresh_token(account->id).value(), kRefreshToken);

    expect_no_secret({log.text()}, sink->events(),
                     {browser.code, form["code_verifier"], alice_token(),
                      std::string(kRefreshToken), "Access-Secret-2", "Client-Secret-9"});
}

// The browser still gets a normal page when the user refuses. As there is no code to exchange, the
// token endpoint is never asked.
TEST_F(GoogleSignInTest, RefusedConsentEndsWithItsTextAndStoresNothing) {
    auto engine = open_for_sign_in();
    Browser browser(Browser::Then::refuse);
    auto r = sign_in(engine, browser);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "你没有同意授权，请重试");
    EXPECT_NE(browser.response().find("200 OK"), std::string::npos);
    EXPECT_FALSE(browser.listener_open());
    EXPECT_TRUE(token_server_.requests().empty());
    expect_nothing_left(*engine);
}

TEST_F(GoogleSignInTest, BrowserThatNeverReturnsTimesOutAndFreesThePort) {
    auto engine = open_for_sign_in(300ms);
    Browser browser(Browser::Then::stay_away);
    auto r = sign_in(engine, browser);
    ASSERT_FALSE(r);
    // The text is fixed and does not follow the configured wait: it speaks of five minutes
    // although this engine waits 300 ms.
    EXPECT_EQ(r.error(), "授权超时（5 分钟内未完成），请重试");
    EXPECT_FALSE(browser.listener_open());
    expect_nothing_left(*engine);
}

TEST_F(GoogleSignInTest, CancelEndsTheWaitBeforeOrDuringIt) {
    auto engine = open_for_sign_in();
    {
        // Given while the browser is being opened: kept until the wait begins.
        auto claim = claim_google_sign_in(engine);
        ASSERT_TRUE(claim) << claim.error();
        Browser browser(Browser::Then::stay_away);
        browser.on_open = [&] { cancel_google_sign_in(*engine); };
        auto r = sign_in(engine, browser);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "已取消 Google 授权");
        EXPECT_FALSE(browser.listener_open());
    }
    {
        // Given from outside while the flow waits.
        auto claim = claim_google_sign_in(engine);
        ASSERT_TRUE(claim) << claim.error();
        // One claim per engine: the second is refused while the first is alive, and the refusal
        // does not disturb the first.
        auto second = claim_google_sign_in(engine);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "已有一个授权正在进行，请先完成或取消");
        std::promise<void> opened;
        Browser browser(Browser::Then::stay_away);
        browser.on_open = [&] { opened.set_value(); };
        auto f = start(engine, browser);
        ASSERT_EQ(opened.get_future().wait_for(10s), std::future_status::ready);
        // The opener has run, but the flow may not have reached its wait yet. Either order gives
        // the same result, since an early cancel is kept, as the block above shows.
        cancel_google_sign_in(*engine);
        auto r = result(f);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "已取消 Google 授权");
        EXPECT_FALSE(browser.listener_open());
    }
    // Both claims have gone out of scope, so the engine counts no sign-in as running.
    EXPECT_FALSE(engine->sign_in_running);
    // With no sign-in running a cancel is not kept.
    cancel_google_sign_in(*engine);
    EXPECT_FALSE(engine->sign_in_cancel.try_take());
    expect_nothing_left(*engine);
}

TEST_F(GoogleSignInTest, LateCancelDoesNotCancelTheNextSignIn) {
    auto engine = open_for_sign_in();
    {
        // The cancel comes while the first sign-in checks its IMAP server, after
        // its wait for the browser has ended.
        SilentServer silent;
        Browser browser;
        auto f = start(engine, browser,
                       {model::ServerConfig{"127.0.0.1", silent.port(), Security::none},
                        smtp_server(Security::tls)});
        // A connection to the IMAP address proves that the wait for the browser is over, so the
        // cancel below can no longer be consumed by it.
        ASSERT_TRUE(silent.wait_accepted());
        // Signals directly because no claim is held in this block, and cancel_google_sign_in would
        // drop the cancel.
        engine->sign_in_cancel.notify();
        // Closing the silent connection makes the IMAP check fail. The connection error expected
        // below, in place of the cancel text, shows that the late cancel did not decide the
        // outcome.
        silent.release();
        auto r = result(f);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text.starts_with("连接 Gmail 失败：")) << r.error();
    }
    // Has to come before the second sign-in, which succeeds and leaves an account and its tokens.
    expect_nothing_left(*engine);

    Browser browser;
    // If the signal from the first sign-in were still pending, this wait would end at once as
    // cancelled.
    auto second = sign_in(engine, browser);
    EXPECT_TRUE(second) << second.error();

    // A claim released after a late cancel discards it as well.
    {
        auto claim = claim_google_sign_in(engine);
        ASSERT_TRUE(claim);
        cancel_google_sign_in(*engine);
    }
    EXPECT_FALSE(engine->sign_in_cancel.try_take());
}

TEST_F(GoogleSignInTest, ServerThatRefusesTheTokenLeavesNothingBehind) {
    LogCapture log;
    auto engine = open_for_sign_in();
    const std::string wrong = "Wrong-Access-Secret";
    // The token endpoint hands out a token that the IMAP server does not know, so the flow gets
    // through the Google steps and fails at the first mail server.
    token_server_.set_answer(200, token_answer(wrong, true));
    Browser imap_browser;
    auto imap = sign_in(engine, imap_browser);
    ASSERT_FALSE(imap);
    EXPECT_TRUE(
        imap.error().text.starts_with("连接 Gmail 失败：登录失败：Google 授权无效或已过期（"))
        << imap.error();

    token_server_.set_answer(200, token_answer(alice_token(), true));
    // With alice's real token IMAP accepts the login, so the flow reaches SMTP, which is told to
    // answer 535 to the authentication.
    server_->smtp_reject({"auth", 535, "5.7.8 Username and Password not accepted"});
    Browser smtp_browser;
    auto smtp = sign_in(engine, smtp_browser);
    ASSERT_FALSE(smtp);
    EXPECT_TRUE(smtp.error().text.starts_with("连接 Gmail 失败：SMTP 登录失败")) << smtp.error();

    expect_nothing_left(*engine);
    // Both browsers use the same default code, so looking for the first one's covers both
    // attempts.
    expect_no_secret({imap.error().text, smtp.error().text, log.text()}, sink->events(),
                     {wrong, alice_token(), imap_browser.code, std::string(kRefreshToken)});
}

TEST_F(GoogleSignInTest, EarlierStepsEndWithTheirTextsBeforeAnyServerCheck) {
    auto engine = open_for_sign_in();
    // No server is reachable there: a check that ran would fail differently.
    GoogleSignInOptions nowhere{model::ServerConfig{"127.0.0.1", 1, Security::none},
                                model::ServerConfig{"127.0.0.1", 1, Security::none}};
    const std::string no_userinfo = "无法获取 Google 账号信息，请检查网络后重试";
    const std::string email = R"({"email":")" + alice() + R"("})";
    // The answers of the two endpoints and the exact error text they must lead to; name labels a
    // failure and picks out the case with an extra check.
    struct Case {
        const char* name;
        unsigned token_status;
        std::string token_body;
        unsigned userinfo_status;
        std::string userinfo_body;
        std::string text;
    };
    // The cases stop at different points: the first three at the token answer, the others at the
    // userinfo answer. The token with \r\n decodes to a real line break, which would split the
    // Authorization header, so it has to be refused before it is sent.
    const std::vector<Case> cases{
        {"no refresh token", 200, token_answer(alice_token(), false), 200, email,
         "Google 没有返回刷新令牌，请撤销Orvanta的授权后重新授权"},
        {"token refused", 400, R"({"error":"invalid_grant"})", 200, email,
         "Google 授权已失效，请在账号设置中重新授权"},
        {"token not a header value", 200,
         R"({"access_token":"a\r\nX-Evil: 1","refresh_token":"r"})", 200, email, no_userinfo},
        {"userinfo refused", 200, token_answer(alice_token(), true), 401, email, no_userinfo},
        {"userinfo not json", 200, token_answer(alice_token(), true), 200, "<html>", no_userinfo},
        {"userinfo without email", 200, token_answer(alice_token(), true), 200,
         R"({"name":"Alice"})", no_userinfo},
        {"email without at sign", 200, token_answer(alice_token(), true), 200,
         R"({"email":"alice"})", no_userinfo},
        {"email given twice", 200, token_answer(alice_token(), true), 200,
         R"({"email":"a@b","email":"c@d"})", no_userinfo},
    };
    for (const auto& c : cases) {
        token_server_.set_answer(c.token_status, c.token_body);
        userinfo_server_.set_answer(c.userinfo_status, c.userinfo_body);
        // The server keeps its requests across the cases, so the count is compared with the one
        // before this case and not with zero.
        const auto userinfo_before = userinfo_server_.requests().size();
        Browser browser;
        auto r = sign_in(engine, browser, nowhere);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.text) << c.name;
        if (std::string_view(c.name) == "token not a header value") {
            EXPECT_EQ(userinfo_server_.requests().size(), userinfo_before);
        }
    }
    // Checked once after the loop: the store, the events and the recorded ids add up over all the
    // cases.
    expect_nothing_left(*engine);
}

TEST_F(GoogleSignInTest, AddressAlreadyAddedInOtherLetterCaseIsRefused) {
    auto engine = open_for_sign_in();
    auto existing = account("old");
    existing.email = "ALICE@Example.TEST";
    // A disabled account still occupies its address, so the sign-in has to be refused even though
    // this account is not in use.
    existing.enabled = false;
    ok(store::upsert_account(*engine->store, existing));
    Browser browser;
    auto r = sign_in(engine, browser);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "这个邮箱已经添加过了");
    // The one account is the record stored above; the refused sign-in adds none.
    expect_nothing_left(*engine, 1);
}

TEST_F(GoogleSignInTest, TokensAreRemovedAgainWhenTheRecordCannotBeStored) {
    auto engine = open_for_sign_in();
    refuse_new_accounts(*engine);
    Browser browser;
    auto r = sign_in(engine, browser);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("accounts refused by the test"), std::string::npos) << r.error();
    // The refresh token was stored before the record failed, then deleted.
    ASSERT_EQ(recording_->ids().size(), 1u);
    expect_nothing_left(*engine);
}

}  // namespace
