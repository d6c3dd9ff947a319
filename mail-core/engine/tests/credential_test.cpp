/*
 * Drives account_credential through a real engine opened over a temporary store, for both password
 * and OAuth accounts. A password account is answered from the secret store alone. An OAuth account
 * is answered from the engine's token cache while enough lifetime is left, and otherwise by a
 * refresh that needs a client configuration, a stored refresh token and an HTTPS answer from a
 * local server. The tests then look at what each call left in the cache and the secret store. Time
 * comes from the fixture's manual clock, so expiry limits can be tested to the millisecond.
 */
#include "engine/core/credential.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "credentials/tests/https_test_server.h"
#include "engine_fixture.h"
#include "fixture/test_ca.h"

using namespace mail_core;
using namespace mail_core::engine;
using namespace mail_core::engine::testing;
using credentials::testing::HttpsTestServer;
using orvanta::testing::TestCa;

namespace {

class CredentialTest : public EngineTest {
  protected:
    static void SetUpTestSuite() {
        // A proxy taken from the environment could divert the requests meant for the local test
        // server.
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
    }

    // The test server presents a certificate from TestCa, so a refresh can finish its TLS
    // handshake only if the engine was opened with that CA as a trust anchor.
    std::shared_ptr<Engine> open_trusting() {
        auto o = options();
        o.trust = net::TrustAnchors{TestCa::get().ca_pem};
        return open_or_die(std::move(o));
    }
    // Blocks the test thread until the coroutine ends. The account is passed in directly, so these
    // tests need no account row in the store.
    Result<model::LoginCredential> credential(const std::shared_ptr<Engine>& engine,
                                              const model::Account& a) {
        return runtime.block_on(account_credential(engine, a));
    }
    static model::Account google(std::string id) {
        auto a = account(std::move(id));
        a.auth_type = model::AuthType::oauth2;
        return a;
    }
    // A failed result or another credential kind is reported here and yields an empty string, so
    // the caller's comparison fails as well instead of reading a missing value.
    static std::string token_of(const Result<model::LoginCredential>& r) {
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
        if (!r) return {};
        const auto* t = std::get_if<model::OAuthToken>(&*r);
        EXPECT_NE(t, nullptr);
        return t ? t->value : std::string();
    }
};

TEST_F(CredentialTest, PasswordAccountReadsTheSecretStoreAndNeverTheCache) {
    auto engine = open_or_die();
    auto a = account("a1");
    // An hour of validity is left on this entry, so if the password path looked in the cache, the
    // next call would succeed instead of reporting the missing password.
    engine->access_tokens.put("a1", {"cached", engine->now_millis() + 3'600'000});

    EXPECT_EQ(credential(engine, a).error(), "找不到该账号的授权码，请重新添加账号");
    ok(secrets->set_password("a1", "pass word"));
    auto r = credential(engine, a);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(std::get<model::Password>(*r).value, "pass word");
}

TEST_F(CredentialTest, CachedTokenIsUsedOnlyWithMoreThanTheMarginLeft) {
    auto engine = open_or_die();
    engine->set_oauth_client(std::nullopt);
    const auto now = engine->now_millis();

    // 60,001 ms left: used as it is, without any client configured.
    engine->access_tokens.put("g1", {"fresh", now + 60'001});
    EXPECT_EQ(token_of(credential(engine, google("g1"))), "fresh");

    // Exactly 60,000 ms left: a refresh is needed, and without a client it fails.
    engine->access_tokens.put("g1", {"stale", now + 60'000});
    EXPECT_EQ(credential(engine, google("g1")).error(), "需要配置 Google Client ID");
    // The failed call left the stale entry in place.
    EXPECT_EQ(engine->access_tokens.get("g1")->token, "stale");

    // With a client set but no refresh token stored for g1, the same call gets one step further
    // and asks for a new authorization.
    engine->set_oauth_client(credentials::build_google_client_config("client-1", std::nullopt));
    EXPECT_EQ(credential(engine, google("g1")).error(),
              "Google 授权已失效，请在账号设置中重新授权");
}

TEST_F(CredentialTest, RefreshCachesTheTokenAndStoresARotatedRefreshToken) {
    HttpsTestServer server(TestCa::get().localhost);
    auto engine = open_trusting();
    auto config = credentials::build_google_client_config("client-1", std::nullopt);
    config.token_endpoint = server.url();
    engine->set_oauth_client(config);
    ok(secrets->set_refresh_token("g1", "rt-old"));
    const auto now = engine->now_millis();

    // No lifetime in the answer: the token counts as valid for an hour from the call.
    server.set_answer(200, R"({"access_token":"at-1"})");
    EXPECT_EQ(token_of(credential(engine, google("g1"))), "at-1");
    EXPECT_EQ(engine->access_tokens.get("g1")->expires_at, now + 3'600'000);
    EXPECT_EQ(*secrets->get_refresh_token("g1").value(), "rt-old");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].body.find("refresh_token=rt-old"), std::string::npos);

    // The cached token serves the next call without a request.
    EXPECT_EQ(token_of(credential(engine, google("g1"))), "at-1");
    EXPECT_EQ(server.requests().size(), 1u);

    // Near expiry: refreshed again, and a new refresh token replaces the stored one.
    clock->advance(3'600'000 - 60'000);
    // The advance leaves 3,600,000 - 3,540,000 = 60,000 ms on at-1, which is not more than the
    // margin, so the cached token no longer serves.
    server.set_answer(200, R"({"access_token":"at-2","expires_in":120,"refresh_token":"rt-new"})");
    EXPECT_EQ(token_of(credential(engine, google("g1"))), "at-2");
    EXPECT_EQ(*secrets->get_refresh_token("g1").value(), "rt-new");
    EXPECT_EQ(server.requests().size(), 2u);
}

// A secret store that cannot write a refresh token.
class RefusingRotation : public MemorySecretStore {
  public:
    // Only this write fails; reads and password calls still use the base class.
    Result<void> set_refresh_token(const std::string&, const std::string&) override {
        return fail(ErrorKind::other, std::string("钥匙串写入失败：refused by the test"));
    }
};

TEST_F(CredentialTest, RotatedRefreshTokenThatCannotBeStoredIsNeitherCachedNorReturned) {
    auto refusing = std::make_shared<RefusingRotation>();
    // The qualified call bypasses the override, which would otherwise refuse the initial token
    // too.
    ok(refusing->MemorySecretStore::set_refresh_token("g1", "rt-old"));
    // The engine receives the store when it is opened, so the replacement has to come first.
    secrets = refusing;
    HttpsTestServer server(TestCa::get().localhost);
    auto engine = open_trusting();
    auto config = credentials::build_google_client_config("client-1", "secret-1");
    config.token_endpoint = server.url();
    engine->set_oauth_client(config);

    server.set_answer(200, R"({"access_token":"at-1","refresh_token":"rt-new"})");
    auto r = credential(engine, google("g1"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "钥匙串写入失败：refused by the test");
    // Had at-1 been cached, later calls would succeed and hide the lost rotation until the token
    // ran out.
    EXPECT_FALSE(engine->access_tokens.get("g1"));
    EXPECT_EQ(*secrets->get_refresh_token("g1").value(), "rt-old");
    // The secret went with the form.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].body.find("client_secret=secret-1"), std::string::npos);
}

}  // namespace
