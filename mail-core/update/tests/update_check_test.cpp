// The release check against a local HTTPS server with the test CA, and its
// version, notes and address rules.
#include "update/update_check.h"

#include <gtest/gtest.h>

#include "credentials/tests/https_test_server.h"
#include "fixture/test_ca.h"

namespace mail_core::update {
namespace {

using credentials::testing::HttpsTestServer;
using orvanta::testing::TestCa;

// Gives each test its own HTTPS server and options that point at it, so routes and recorded
// requests do not carry over between tests.
class UpdateCheckTest : public ::testing::Test {
  protected:
    UpdateOptions options() {
        UpdateOptions o;
        // The port is known only once the server exists. The host is "localhost" to go with the
        // TestCa entry that the server is built from.
        const std::string origin = "https://localhost:" + std::to_string(server_.port());
        o.primary_endpoint = origin + "/primary";
        o.fallback_endpoint = origin + "/fallback";
        o.download_base = "https://downloads.example";
        // Trusts the test CA, without which the local server's certificate would be rejected.
        o.trust = net::TrustAnchors{TestCa::get().ca_pem};
        o.timeout = std::chrono::milliseconds(10'000);
        return o;
    }
    // Calling this again for the same target has to replace the earlier answer; the tests below
    // rely on that to change a reply midway.
    void answer(const std::string& target, unsigned status, std::string body) {
        server_.set_route(target, {status, std::move(body), "application/json", {}, false});
    }
    HttpsTestServer server_{TestCa::get().localhost};
};

TEST_F(UpdateCheckTest, NewerSameAndOlderReleases) {
    struct Case {
        std::string release;
        std::string latest;
        bool newer;
    };
    // The running version is expected to be 0.1.21, so raising it means revising these rows. The
    // first tag must lose its spaces and capital "V". A prerelease or draft is not offered
    // although 0.2.0 is higher, and a null body must not break the parsing.
    for (const auto& c : std::vector<Case>{
             {R"({"tag_name":" V0.1.22 ","published_at":"2026-01-02T00:00:00Z"})", "0.1.22", true},
             {R"({"tag_name":"v0.1.21"})", "0.1.21", false},
             {R"({"tag_name":"0.1.20"})", "0.1.20", false},
             {R"({"tag_name":"0.2.0","prerelease":true})", "0.2.0", false},
             {R"({"tag_name":"0.2.0","draft":true,"body":null})", "0.2.0", false},
         }) {
        answer("/primary", 200, c.release);
        auto info = check_update(options());
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->current, "0.1.21");
        EXPECT_EQ(info->latest, c.latest) << c.release;
        EXPECT_EQ(info->newer, c.newer) << c.release;
        EXPECT_EQ(info->download_url,
                  "https://downloads.example/downloads/orvanta_" + c.latest + "_aarch64.dmg");
        EXPECT_EQ(info->page_url, "https://downloads.example/apps/orvanta/");
    }
    auto requests = server_.requests();
    // Stops the test here when nothing was recorded, since the loop below reads the first request.
    ASSERT_FALSE(requests.empty());
    bool agent = false, accept = false;
    for (const auto& [name, value] : requests[0].headers) {
        // Headers come as a list of pairs, so each flag gathers a match from any position.
        agent |= name == "User-Agent" && value == "orvanta-update-check";
        accept |= name == "Accept" && value == "application/json";
    }
    EXPECT_TRUE(agent && accept);
}

TEST_F(UpdateCheckTest, FallbackAnswersWhenThePrimaryFails) {
    answer("/primary", 404, "{}");
    // Has no "published_at", so the "created_at" date is expected in its place.
    answer("/fallback", 200, R"({"tag_name":"0.1.30","created_at":"2026-02-01"})");
    auto info = check_update(options());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->latest, "0.1.30");
    EXPECT_EQ(info->published_at, "2026-02-01");

    // Both failing: the fallback's text only.
    answer("/fallback", 503, "{}");
    // The primary still answers 404 from above, yet the message must name the fallback's 503.
    auto failed = check_update(options());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "更新服务器返回 503 Service Unavailable");
    // A successful status with unusable content is still an error, and its text tells a missing
    // field from the broken JSON tried next.
    answer("/fallback", 200, R"({"name":"no tag"})");
    EXPECT_EQ(check_update(options()).error(), "更新信息格式不对：missing field `tag_name`");
    answer("/fallback", 200, "not json");
    EXPECT_TRUE(check_update(options()).error().text.starts_with("更新信息格式不对："));
    auto unreachable = options();
    // Nothing is expected to listen on port 1, so the connection itself fails, which has its own
    // message, distinct from a bad status.
    unreachable.primary_endpoint = unreachable.fallback_endpoint = "https://127.0.0.1:1/x";
    EXPECT_TRUE(check_update(unreachable).error().text.starts_with("连不上更新服务器："));
    // A code without a standard reason phrase still yields a complete status line.
    EXPECT_EQ(status_line(299), "299 <unknown status code>");
}

TEST_F(UpdateCheckTest, ATagThatIsNotAPlainVersionNeverReachesTheDownloadAddress) {
    // Each tag would alter the address if pasted into it: a path that climbs, a query, a space, a
    // fragment, or no version at all. The installer link must then give way to the release page.
    for (const char* tag : {"0.2.0/../../evil", "0.2.0?x=1", "0.2.0 beta", "0.2.0#", ""}) {
        Release r;
        r.tag_name = tag;
        auto info = update_info(r, options());
        EXPECT_EQ(info.download_url, info.page_url) << tag;
    }
    Release ok;
    // Hyphens, dots, letters and "+" remain allowed, so prerelease and build suffixes reach the
    // file name; the leading "v" does not.
    ok.tag_name = "v1.2.3-rc.1+build";
    EXPECT_EQ(update_info(ok, options()).download_url,
              "https://downloads.example/downloads/orvanta_1.2.3-rc.1+build_aarch64.dmg");
    auto windows = options();
    // The fixture leaves the platform at its default, so the other two are set by hand: Windows
    // gets its own file name, and Linux gets the page.
    windows.platform = "windows";
    EXPECT_EQ(update_info(ok, windows).download_url,
              "https://downloads.example/downloads/orvanta_1.2.3-rc.1+build_x64-setup.exe");
    windows.platform = "linux";
    EXPECT_EQ(update_info(ok, windows).download_url, "https://downloads.example/apps/orvanta/");
}

// A Linux build offers the release page, never another system's installer.
TEST(UpdateDefaults, TheBuildTargetChoosesTheInstaller) {
    auto defaults = default_update_options();
#if defined(__linux__)
    EXPECT_EQ(defaults.platform, "linux");
    Release r;
    r.tag_name = "v9.0.0";
    EXPECT_EQ(update_info(r, defaults).download_url, defaults.download_base + "/apps/orvanta/");
#endif
    // Holds for every build target, unlike the block above, which is compiled on Linux alone.
    EXPECT_TRUE(defaults.download_base.starts_with("https://")) << defaults.download_base;
}

TEST(UpdateVersions, ComparedByTheirNumbers) {
    // The suffix from "-" on is dropped, so "beta.1" adds no fourth number.
    EXPECT_EQ(version_numbers("1.2.3-beta.1"), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(version_numbers("release-2"), std::vector<std::uint64_t>{});
    // The second number does not fit in 64 bits; the list must end before it instead of wrapping
    // round to some small value.
    EXPECT_EQ(version_numbers("1.99999999999999999999999.3"), std::vector<std::uint64_t>{1});
    // Equal numbers are not newer, whatever the suffix says.
    EXPECT_FALSE(version_is_newer("0.1.21-hotfix", "0.1.21"));
    EXPECT_TRUE(version_is_newer("0.1.21.1", "0.1.21"));
    // A tag without leading numbers has nothing to compare and must not trigger an offer.
    EXPECT_FALSE(version_is_newer("release-2", "0.1.21"));
    EXPECT_TRUE(version_is_newer("V0.2", "0.1.21"));
    EXPECT_FALSE(version_is_newer("0.1.21.0", "0.1.21"));
}

TEST(UpdateNotes, BulletLinesBecomePlainText) {
    const std::string body =
        "- **Faster** sync\r\n* Fixed [the link](https://x.example) bug\nplain line\n"
        "  - indented\n-\n- `code` word\n";
    // Three of the six lines survive: the plain line, the indented bullet and the empty bullet are
    // left out. Bold, link and code marks go while their text stays, as does no trace of the "\r".
    EXPECT_EQ(release_notes(body),
              (std::vector<std::string>{"Faster sync", "Fixed the link bug", "code word"}));
    std::string nine;
    for (int i = 1; i <= 9; ++i) nine += "- note " + std::to_string(i) + "\n";
    auto notes = release_notes(nine);
    // Nine bullets go in and the first eight are kept, so the cut falls at the end. The size is
    // asserted first because `back()` on an empty list is undefined.
    ASSERT_EQ(notes.size(), 8u);
    EXPECT_EQ(notes.back(), "note 8");
}

}  // namespace
}  // namespace mail_core::update
