/*
 * Checks how request_google_token turns network outcomes and server answers into tokens or
 * messages, using real TLS to servers on this machine. The fixture supplies a runtime, a config
 * whose token endpoint points at such a server, and HTTP options that trust the test CA; request()
 * then blocks until the coroutine ends. A server's answer has to be set before the request that
 * should receive it. The TokenAnswer tests call the parser directly, because its detailed faults
 * are replaced by one general message on the network path.
 */
#include "credentials/token_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "fixture/silent_listener.h"
#include "fixture/test_ca.h"
#include "https_test_server.h"

using namespace mail_core;
using namespace mail_core::credentials;
using mail_core::credentials::testing::HttpsTestServer;
using orvanta::testing::TestCa;
using namespace std::chrono_literals;

namespace {

// Copies of the client's two general messages, which are private to its source file, so a new
// wording there has to be repeated here.
constexpr const char* kCannotConnect = "无法连接 Google，请检查网络后重试";
constexpr const char* kUnrecognised = "Google 返回了无法识别的响应，请重试";

struct TokenFixture : ::testing::Test {
    // Runs before the first fixture, and so before its runtime threads exist: changing the
    // environment while another thread reads it is not safe.
    static void SetUpTestSuite() {
        // Requests of these tests go to 127.0.0.1 only, never through a proxy.
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
    }

    runtime::Runtime rt{2};

    // Trusts the test CA, which signs the local servers' certificates; tests about time limits
    // pass their own timeout.
    net::HttpClientOptions trusting(std::chrono::milliseconds timeout = 10s) {
        return net::HttpClientOptions{net::TrustAnchors{TestCa::get().ca_pem}, timeout};
    }
    // Replaces only the token endpoint; the rest of the config is what the real builder makes.
    OAuthClientConfig config_for(const std::string& token_url,
                                 std::optional<std::string> secret = std::nullopt) {
        auto config = build_google_client_config("client-1", std::move(secret));
        config.token_endpoint = token_url;
        return config;
    }
    // The default single field is enough for tests that look at the answer and not at what was
    // sent.
    Result<TokenResponse> request(const OAuthClientConfig& config, net::HttpClientOptions http,
                                  FormFields fields = {{"grant_type", "refresh_token"}}) {
        return rt.block_on(request_google_token(config, std::move(fields), std::move(http)));
    }
};

}  // namespace

TEST_F(TokenFixture, AnswerTable) {
    HttpsTestServer server(TestCa::get().localhost);
    struct Case {
        const char* name;
        unsigned status;
        std::string body;
        std::optional<TokenResponse> expected;
        std::string error;
    };
    // The HTTP status does not decide the outcome: an error member fails even with 200. A null
    // refresh token counts as absent, and a missing lifetime becomes 3600. Errors quote the
    // description when there is one, else the error code, except invalid_grant, which has a fixed
    // text. Answers of the wrong shape all end in the same general message.
    const Case cases[] = {
        {"full", 200,
         R"({"access_token":"at","expires_in":1200,"refresh_token":"rt","scope":"x","n":[{"a":1}]})",
         TokenResponse{"at", 1200, "rt"}, ""},
        {"no lifetime", 200, R"({"access_token":"at"})", TokenResponse{"at", 3600, std::nullopt},
         ""},
        {"null refresh token", 200, R"({"access_token":"at","refresh_token":null})",
         TokenResponse{"at", 3600, std::nullopt}, ""},
        {"invalid_grant", 400,
         R"({"error":"invalid_grant","error_description":"Token has been expired"})", std::nullopt,
         "Google 授权已失效，请在账号设置中重新授权"},
        {"other error", 401, R"({"error":"invalid_client"})", std::nullopt,
         "Google 授权失败：invalid_client"},
        {"error with description", 400,
         R"({"error":"invalid_request","error_description":"Missing code"})", std::nullopt,
         "Google 授权失败：Missing code"},
        {"error wins over token", 200, R"({"access_token":"at","error":"x"})", std::nullopt,
         "Google 授权失败：x"},
        {"empty token", 200, R"({"access_token":""})", std::nullopt,
         "Google 没有返回访问令牌，请重试"},
        {"no token", 200, R"({})", std::nullopt, "Google 没有返回访问令牌，请重试"},
        {"html page", 502, "<html><body>Bad gateway</body></html>", std::nullopt, kUnrecognised},
        {"array", 200, "[]", std::nullopt, kUnrecognised},
        {"repeated member", 200, R"({"access_token":"a","access_token":"b"})", std::nullopt,
         kUnrecognised},
        {"repeated nested key", 200, R"({"access_token":"a","x":{"k":1,"k":2}})", std::nullopt,
         kUnrecognised},
        {"number as token", 200, R"({"access_token":5})", std::nullopt, kUnrecognised},
        {"negative lifetime", 200, R"({"access_token":"a","expires_in":-1})", std::nullopt,
         kUnrecognised},
        {"fractional lifetime", 200, R"({"access_token":"a","expires_in":1.5})", std::nullopt,
         kUnrecognised},
        {"string lifetime", 200, R"({"access_token":"a","expires_in":"3600"})", std::nullopt,
         kUnrecognised},
        {"trailing text", 200, R"({"access_token":"a"} x)", std::nullopt, kUnrecognised},
        {"empty body", 200, "", std::nullopt, kUnrecognised},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One server serves all rows, so its answer is replaced before each request.
        server.set_answer(c.status, c.body);
        auto r = request(config_for(server.url()), trusting());
        // A row without an expected token is a failure row, and only then is its error text
        // compared.
        if (c.expected) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->access_token, c.expected->access_token);
            EXPECT_EQ(r->expires_in, c.expected->expires_in);
            EXPECT_EQ(r->refresh_token, c.expected->refresh_token);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST_F(TokenFixture, RequestIsAnOrderedFormPost) {
    HttpsTestServer server(TestCa::get().localhost);
    server.set_answer(200, R"({"access_token":"at"})");

    auto without_secret = config_for(server.url());
    // The client id and secret travel in the fields, so the grant is built from the same config
    // that names the endpoint.
    ASSERT_TRUE(request(without_secret, trusting(),
                        authorization_code_grant(without_secret, "4/c d", "verifier~",
                                                 "http://127.0.0.1:1/callback")));
    auto with_secret = config_for(server.url(), "s&cret");
    ASSERT_TRUE(request(with_secret, trusting(), refresh_token_grant(with_secret, "1//rt")));

    auto requests = server.requests();
    // Must stop the test on failure, since both entries are indexed below.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/token");
    // The comparison includes the order of the fields. "4/c d" is sent as 4%2Fc+d and the tilde as
    // %7E. Without a secret there is no client_secret field at all, not an empty one.
    EXPECT_EQ(requests[0].body,
              "grant_type=authorization_code&code=4%2Fc+d&code_verifier=verifier%7E"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcallback&client_id=client-1");
    // The ampersand in "s&cret" becomes %26; sent raw, it would end the secret at "s" and start
    // another field.
    EXPECT_EQ(requests[1].body,
              "grant_type=refresh_token&refresh_token=1%2F%2Frt&client_id=client-1&client_secret=s%"
              "26cret");
    std::map<std::string, std::string> headers;
    for (auto& [name, value] : requests[0].headers) headers[name] = value;
    EXPECT_EQ(headers["Content-Type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(headers["Accept"], "*/*");
    // The credentials are in the body only, not repeated in a header.
    EXPECT_FALSE(headers.contains("Authorization"));
}

TEST_F(TokenFixture, UnreachableOrRefusedPeersCannotConnect) {
    // A port nobody listens on.
    std::uint16_t closed_port;
    {
        // Borrows a port from a server that is gone at the end of the block, which leaves a number
        // with nothing listening on it.
        HttpsTestServer gone(TestCa::get().localhost);
        closed_port = gone.port();
    }
    EXPECT_EQ(request(config_for("https://127.0.0.1:" + std::to_string(closed_port) + "/token"),
                      trusting())
                  .error(),
              kCannotConnect);

    // A server that never answers, with the limit scaled down.
    {
        HttpsTestServer stalling(TestCa::get().localhost, HttpsTestServer::Mode::stall);
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(request(config_for(stalling.url()), trusting(300ms)).error(), kCannotConnect);
        // The bound is far above 300ms to allow for a slow machine, yet below the 10s default, so
        // it shows that the limit passed in was the one applied.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    }

    HttpsTestServer server(TestCa::get().localhost);
    // The answer is a good one, so the failures below can come only from the connection, not from
    // the reply.
    server.set_answer(200, R"({"access_token":"at"})");
    // Without the test CA only the built-in roots are trusted.
    EXPECT_EQ(request(config_for(server.url()), net::HttpClientOptions{}).error(), kCannotConnect);
    // Plain http is never spoken.
    EXPECT_EQ(request(config_for("http://127.0.0.1:" + std::to_string(server.port()) + "/token"),
                      trusting())
                  .error(),
              kCannotConnect);
    // Nothing was recorded, so the form, which may hold a refresh token or a secret, never reached
    // a server the client refused.
    EXPECT_TRUE(server.requests().empty());

    // A certificate of the right CA for another name.
    HttpsTestServer wrong(TestCa::get().wrong_name);
    wrong.set_answer(200, R"({"access_token":"at"})");
    EXPECT_EQ(request(config_for(wrong.url()), trusting()).error(), kCannotConnect);
    // As above, the name check failed before the form was sent.
    EXPECT_TRUE(wrong.requests().empty());
    // The same request with the right name goes through.
    EXPECT_TRUE(request(config_for(server.url("127.0.0.1")), trusting()));
}

// A token endpoint that never answers holds its request for the whole time limit:
// not on the blocking pool, whose only thread here still serves a call meanwhile.
TEST_F(TokenFixture, SilentEndpointHoldsNoThreadOfTheBlockingPool) {
    runtime::Runtime one_blocking_thread(2, 1);
    orvanta::testing::SilentListener silent;
    auto config = config_for("https://127.0.0.1:" + std::to_string(silent.port()) + "/token");
    FormFields grant{{"grant_type", "refresh_token"}};
    // Started through a future so that the test thread stays free to probe the pool while the
    // request hangs.
    auto held = boost::asio::co_spawn(boost::asio::make_strand(one_blocking_thread.io()),
                                      request_google_token(config, std::move(grant), trusting(60s)),
                                      boost::asio::use_future);
    // Waits until the connection has arrived. Without this the probe could run before the request
    // had begun and would prove nothing.
    ASSERT_EQ(silent.wait_for(1), 1u);

    // If the request occupied the only blocking thread, this call could not return until the
    // request ended.
    EXPECT_EQ(one_blocking_thread.block_on(runtime::run_blocking([] { return 7; })), 7);
    // The request is still pending after the probe, so the two really overlapped.
    EXPECT_NE(held.wait_for(0s), std::future_status::ready);

    // Ends the held connection, so get() does not have to sit out the 60s limit.
    silent.stop();
    EXPECT_EQ(held.get().error(), kCannotConnect);
}

TEST_F(TokenFixture, BodyCutShortAfterTheHeadIsUnrecognised) {
    HttpsTestServer server(TestCa::get().localhost, HttpsTestServer::Mode::cut_body);
    // The JSON is complete and valid, so only the cut in transfer can cause the error.
    server.set_answer(200, R"({"access_token":"at","expires_in":1200,"refresh_token":"rt"})");
    EXPECT_EQ(request(config_for(server.url()), trusting()).error(), kUnrecognised);
    // The broken answer did not lead to a second attempt.
    EXPECT_EQ(server.requests().size(), 1u);
}

// Members of the wrong type are named with their position; null is absent and
// unknown members, nested or not, are skipped.
TEST(TokenAnswer, ReadsKnownMembersByType) {
    auto ok = parse_raw_token(
        R"({"x":[1,{"y":2}],"access_token":"at","refresh_token":null,"expires_in":3599})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->access_token, "at");
    EXPECT_EQ(ok->refresh_token, std::nullopt);
    EXPECT_EQ(ok->expires_in, 3599u);
    struct Case {
        const char* text;
        const char* error;
    };
    // For the numbers the column is the one just after the value: in {"expires_in":1.5} the value
    // fills columns 15 to 17 and the fault names 18. For an object it is the opening brace, column
    // 10 in the error row.
    const Case cases[] = {
        {R"({"expires_in":1.5})", "成员 expires_in 的类型不对（第 1 行第 18 列）"},
        {R"({"expires_in":-1})", "成员 expires_in 的类型不对（第 1 行第 17 列）"},
        {R"({"access_token":7})", "成员 access_token 的类型不对（第 1 行第 18 列）"},
        {R"({"error":{"a":1}})", "成员 error 的类型不对（第 1 行第 10 列）"},
        {R"(["at"])", "顶层不是 JSON 对象（第 1 行第 1 列）"},
    };
    for (const auto& c : cases) {
        auto r = parse_raw_token(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(TokenAnswer, FaultsNameNoContent) {
    auto r = parse_raw_token(R"({"access_token":"ya29.secret","access_token":"ya29.secret"})");
    ASSERT_FALSE(r);
    // Column 44 is the closing quote of the second name: the first member ends at 29, the comma is
    // 30 and the name runs from 31 to 44.
    EXPECT_EQ(r.error(), "成员名重复（第 1 行第 44 列）");
    EXPECT_EQ(r.error().text.find("ya29"), std::string::npos) << r.error();
    // A bare word is a syntax fault, found on another path than the repeated name. Its message
    // must not quote the input either, as that could carry a token into an error text.
    r = parse_raw_token(R"({"access_token":ya29})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.find("ya29"), std::string::npos) << r.error();
}
