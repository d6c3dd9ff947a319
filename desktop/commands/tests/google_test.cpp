// The Google sign-in commands around the engine's sign-in: provider and
// configuration guards, one sign-in at a time, cancelling, and the clipboard's
// authorisation code. The token endpoint is the engine tests' local server.
#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "credentials/oauth.h"
#include "credentials/tests/https_test_server.h"
#include "fixture/test_ca.h"

namespace orvanta::commands::testing {
namespace {

using mail_core::engine::EngineEvent;
using mail_core::engine::OAuthStage;

class GoogleCommandsTest : public CommandsTest {
  protected:
    // Both endpoints point at the local server, so a sign-in that reached them would stay on this
    // machine. Tests that need a configured client must call this first.
    void configure() {
        auto c = mail_core::credentials::build_google_client_config("client-1.apps", std::nullopt);
        c.token_endpoint = token_server_.url();
        c.userinfo_endpoint = token_server_.url();
        engine->set_oauth_client(c);
    }
    std::vector<EngineEvent::OAuth> stages() { return sink->of<EngineEvent::OAuth>(); }

    // gtest builds a new fixture object for each test, so every test gets its own server, with the
    // test CA's certificate for localhost.
    mail_core::credentials::testing::HttpsTestServer token_server_{
        orvanta::testing::TestCa::get().localhost};
};

TEST_F(GoogleCommandsTest, GuardsRefuseBeforeAnythingStarts) {
    // Cleared explicitly so that the first two checks do not depend on a client the engine may
    // have been opened with.
    engine->set_oauth_client(std::nullopt);
    EXPECT_EQ(ok("oauth_configured", R"({"provider":"gmail"})"), Json(false));
    EXPECT_EQ(rejected("oauth_start", R"({"provider":"gmail"})"), "需要配置 Google Client ID");
    configure();
    // With a client configured, only the provider name can cause the refusal. The match is exact:
    // "Gmail" with a capital fails as "qq" does.
    for (const char* other : {"Gmail", "google", "qq"}) {
        EXPECT_EQ(ok("oauth_configured", Json{{"provider", other}}.dump()), Json(false));
        EXPECT_EQ(rejected("oauth_start", Json{{"provider", other}}.dump()),
                  "暂不支持该服务商的一键授权");
    }
    EXPECT_EQ(ok("oauth_configured", R"({"provider":"gmail"})"), Json(true));
    // No event, no opened page and no running flag: the guards act before a sign-in leaves any
    // trace.
    EXPECT_TRUE(stages().empty());
    EXPECT_TRUE(platform.log().opened_urls.empty());
    EXPECT_FALSE(engine->sign_in_running.load());
}

TEST_F(GoogleCommandsTest, OneSignInAtATimeAndCancelEndsIt) {
    configure();
    // A cancel with nothing running is dropped and does not end the next sign-in.
    EXPECT_EQ(ok("oauth_cancel"), Json(nullptr));

    // Fulfilled when the sign-in asks for the browser, which tells the test that it is under way.
    // A promise can be set only once, so the second oauth_start must be refused before it opens a
    // page.
    std::promise<void> opened;
    platform.on_open_url = [&](const std::string&) { opened.set_value(); };
    Pending first;
    // Dispatched by hand because the answer comes only when the sign-in ends; waiting for it here
    // would block before the cancel below.
    auto inv = invocation("oauth_start", R"({"provider":"gmail"})", first);
    ASSERT_TRUE(dispatch_command(inv, env));
    ASSERT_EQ(opened.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(engine->sign_in_running.load());
    EXPECT_EQ(rejected("oauth_start", R"({"provider":"gmail"})"),
              "已有一个授权正在进行，请先完成或取消");
    // A wait of zero only polls. Timeout means that the refused second call has not settled the
    // first one.
    EXPECT_EQ(first.future.wait_for(0s), std::future_status::timeout);

    EXPECT_EQ(ok("oauth_cancel"), Json(nullptr));
    auto answer = wait(first);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "已取消 Google 授权");
    auto s = stages();
    // Only the first and last stages are fixed, so further stages in between would not fail the
    // test.
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.front().stage, OAuthStage::waiting);
    EXPECT_EQ(s.back(), (EngineEvent::OAuth{"已取消 Google 授权", OAuthStage::failed}));
    EXPECT_FALSE(engine->sign_in_running.load());
    // One opened page for two start calls: the refused one opened none.
    ASSERT_EQ(platform.log().opened_urls.size(), 1u);
    EXPECT_TRUE(platform.log().opened_urls[0].starts_with("https://"));
}

// The failure is told twice with the same text, as the command's answer and as the last event. The
// running flag must be cleared too, or later sign-ins would be refused as already in progress.
TEST_F(GoogleCommandsTest, ABrowserThatCannotOpenEndsTheSignIn) {
    configure();
    platform.open_url_error = "no handler";
    EXPECT_EQ(rejected("oauth_start", R"({"provider":"gmail"})"), "无法打开浏览器：no handler");
    EXPECT_EQ(stages().back(),
              (EngineEvent::OAuth{"无法打开浏览器：no handler", OAuthStage::failed}));
    EXPECT_FALSE(engine->sign_in_running.load());
}

TEST_F(GoogleCommandsTest, ClipboardCodeOnlyInItsExactForm) {
    struct Case {
        std::optional<std::string> clipboard;
        Json code;
    };
    // The accepted form is sixteen lowercase letters, with surrounding line breaks removed. A
    // capital, a digit, fifteen or seventeen letters, or an empty clipboard answer null and not an
    // error.
    for (const auto& c : std::vector<Case>{{"\nabcdefghijklmnop\r\n", "abcdefghijklmnop"},
                                           {"abcdefghijklmnoP", nullptr},
                                           {"abcdefghijklmno", nullptr},
                                           {"abcdefghijklmnopq", nullptr},
                                           {"abcdefgh12345678", nullptr},
                                           {std::nullopt, nullptr}}) {
        platform.clipboard = c.clipboard;
        EXPECT_EQ(ok("read_clipboard_auth_code"), c.code) << c.clipboard.value_or("(none)");
    }
}

}  // namespace
}  // namespace orvanta::commands::testing
