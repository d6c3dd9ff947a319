// check_update and get_sender_icon through the dispatcher, pointed at a local
// HTTPS server with the test CA.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/service_options.h"
#include "commands_fixture.h"
#include "credentials/tests/https_test_server.h"
#include "fixture/silent_listener.h"
#include "fixture/test_ca.h"
#include "net/outside_calls.h"
#include "text/encoding.h"

namespace orvanta::commands::testing {
namespace {

using mail_core::credentials::testing::HttpsTestServer;
using orvanta::testing::TestCa;

// Points update checks and icon lookups at one local HTTPS server by replacing env.services before
// each test. Tests then set routes on the server and call the commands as the page would.
class ServiceCommandsTest : public CommandsTest {
  protected:
    void SetUp() override {
        CommandsTest::SetUp();
        ::setenv("VTX_DATA_DIR", (dir.path() / "app").c_str(), 1);
        auto services = std::make_shared<ServiceOptions>();
        const std::string origin = "https://localhost:" + std::to_string(server_.port());
        mail_core::update::UpdateOptions update;
        update.primary_endpoint = origin + "/primary";
        update.fallback_endpoint = origin + "/fallback";
        update.download_base = "https://downloads.example";
        // The server's certificate comes from the test CA, so the client has to trust that CA for
        // the TLS handshake to succeed.
        update.trust = mail_core::net::TrustAnchors{TestCa::get().ca_pem};
        services->update = update;
        mail_core::sender_icon::IconFetchOptions icons;
        icons.trust = update.trust;
        // The lookups end up at localhost, so loopback targets have to be allowed for these tests.
        icons.allow_loopback = true;
        // The host is ignored and only the path is kept: a lookup for shop.example at
        // /apple-touch-icon.png goes to the same path on the local server.
        icons.site_url = [origin](std::string_view, std::string_view path) {
            return origin + std::string(path);
        };
        services->icons = icons;
        env.services = services;
    }
    void TearDown() override {
        ::unsetenv("VTX_DATA_DIR");
        CommandsTest::TearDown();
    }
    // Built with the fixture object, before SetUp runs, so its port is already known when the
    // endpoints are put together.
    HttpsTestServer server_{TestCa::get().localhost};
};

TEST_F(ServiceCommandsTest, CheckUpdateAnswersTheInfoInItsKeyOrder) {
    // The answer has no publication date, which must come out as an empty string and not as a
    // missing key. The "- " bullets of the body become separate notes.
    server_.set_route(
        "/primary",
        {200, R"({"tag_name":"v0.2.0","body":"- One\n- Two"})", "application/json", {}, false});
    auto info = ok("check_update");
    std::vector<std::string> keys;
    for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"current", "latest", "newer", "notes", "publishedAt",
                                              "downloadUrl", "pageUrl"}));
    EXPECT_EQ(info["newer"], true);
    EXPECT_EQ(info["notes"], (Json{"One", "Two"}));
    EXPECT_EQ(info["publishedAt"], "");

    // A failing primary sends the check on to the fallback, and the error shown is the fallback's
    // 404, not the primary's 500.
    server_.set_route("/primary", {500, "{}", "application/json", {}, false});
    server_.set_route("/fallback", {404, "{}", "application/json", {}, false});
    EXPECT_EQ(rejected("check_update"), "更新服务器返回 404 Not Found");
}

TEST_F(ServiceCommandsTest, SenderIconIsADataUrlOrNull) {
    // A GIF signature and filler are enough here: the bytes are passed on as base64 and need not
    // decode as a picture.
    const std::string gif = "GIF89a" + std::string(20, 'g');
    server_.set_route("/apple-touch-icon.png", {200, gif, "image/gif", {}, false});
    EXPECT_EQ(ok("get_sender_icon", R"({"domain":"shop.example"})"),
              Json("data:image/gif;base64," + mail_core::text::base64_encode(gif)));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "app" / "sender-icons"));
    // The route above would serve an icon for this domain too, so the null shows that the domain
    // itself is turned down.
    EXPECT_EQ(ok("get_sender_icon", R"({"domain":"gmail.com"})"), Json(nullptr));
    EXPECT_NE(rejected("get_sender_icon", R"({})"), "");
}

using orvanta::testing::SilentListener;

// Lookups held by a silent site run a few at a time, on a pool of their own: a
// command that reads the store answers while they wait.
TEST_F(ServiceCommandsTest, SilentIconSitesDelayNoOtherCommand) {
    SilentListener silent;
    // A copy is changed and installed, so the ServiceOptions object built in SetUp stays as it
    // was.
    auto services = std::make_shared<ServiceOptions>(*env.services);
    services->icons->request_timeout = 4s;
    services->icons->site_url = [port = silent.port()](std::string_view, std::string_view path) {
        return "https://localhost:" + std::to_string(port) + std::string(path);
    };
    env.services = services;

    // Sized once and never grown, so each Pending stays at the address its invocation was given.
    std::vector<Pending> lookups(16);
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        std::string args = R"({"domain":"shop)" + std::to_string(i) + R"(.example"})";
        auto inv = invocation("get_sender_icon", args, lookups[i]);
        ASSERT_TRUE(dispatch_command(inv, env));
    }
    // Wait until the pool is full; only then does the next command show that it needs none of
    // those threads.
    ASSERT_GE(silent.wait_for(mail_core::net::OutsideCalls::threads),
              mail_core::net::OutsideCalls::threads);

    EXPECT_TRUE(ok("get_settings").is_object());
    for (auto& lookup : lookups) EXPECT_NE(lookup.future.wait_for(0s), std::future_status::ready);
    // Still exactly the pool's size: the remaining lookups are queued and have not connected.
    EXPECT_EQ(silent.wait_for(0), mail_core::net::OutsideCalls::threads);

    silent.stop();
    // Once the site is gone, held and queued lookups alike end with null instead of an error.
    for (auto& lookup : lookups) EXPECT_EQ(wait(lookup).value, Json(nullptr));
}

}  // namespace
}  // namespace orvanta::commands::testing
