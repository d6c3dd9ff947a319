// Sender icons from a local HTTPS server with the test CA: found, missing, too
// large, wrong type, redirects, refused addresses, and the seven-day cache.
#include "sender_icon/sender_icon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "credentials/tests/https_test_server.h"
#include "fixture/temp_dir.h"
#include "fixture/test_ca.h"
#include "text/encoding.h"

namespace mail_core::sender_icon {
namespace {

using credentials::testing::HttpsTestServer;
using orvanta::testing::TestCa;
namespace ip = boost::asio::ip;

// The length is given explicitly so that the string is built from bytes, not text: the 8 signature
// bytes that begin a PNG file, then 24 filler bytes. The 32 bytes clear the 12-byte minimum for an
// icon body, and no real image data is needed because the format is told by the first bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, 'p');
// The length argument matters here: without it the string would end at the first zero byte and the
// icon would be just the filler.
const std::string kIco = std::string("\x00\x00\x01\x00", 4) + std::string(24, 'i');
// The current time handed to the lookups, so that the age of a cache entry depends on the test's
// arithmetic and not on the real clock.
constexpr std::uint64_t kNow = 1'800'000'000;

class SenderIconTest : public ::testing::Test {
  protected:
    // The test server stands in for every domain's site; its loopback address is
    // admitted only through the override.
    IconFetchOptions options() {
        // The domain argument of the URL builder is ignored, so whatever domain a test asks for,
        // the request goes to the same local server. The port is captured by value, which keeps
        // the function usable without a reference to the fixture.
        IconFetchOptions o;
        o.trust = net::TrustAnchors{TestCa::get().ca_pem};
        o.site_url = [port = server_.port()](std::string_view, std::string_view path) {
            return "https://localhost:" + std::to_string(port) + std::string(path);
        };
        o.allow_loopback = true;
        return o;
    }
    void route(const std::string& path, unsigned status, std::string body,
               std::string type = "image/png", bool chunked = false,
               std::vector<std::pair<std::string, std::string>> headers = {}) {
        // The values follow the member order of the server's Route, where the headers come before
        // the chunked flag, unlike in this function's parameters.
        server_.set_route(path,
                          {status, std::move(body), std::move(type), std::move(headers), chunked});
    }
    std::optional<std::string> lookup(std::string_view domain, std::uint64_t now = kNow) {
        return lookup_sender_icon(domain, cache_dir(), now, options());
    }
    std::filesystem::path cache_dir() { return dir_.path() / "sender-icons"; }
    std::size_t requests() { return server_.requests().size(); }

    // Members are destroyed in reverse order, so the server goes before the directory that holds
    // the cache.
    orvanta::testing::TempDir dir_;
    HttpsTestServer server_{TestCa::get().localhost};
};

// The spaces, the "@", the capitals and the final dot are normalised away before the cache file is
// named, which is why the file is looked for under "icons.example". A name has 64 hex digits and
// the 5 characters of ".json".
TEST_F(SenderIconTest, FavIconAfterAMissingTouchIconIsFoundAndCached) {
    route("/apple-touch-icon.png", 404, "missing", "text/html");
    route("/favicon.ico", 200, kIco, "image/vnd.microsoft.icon");
    auto icon = lookup(" @Icons.Example. ");
    ASSERT_TRUE(icon);
    EXPECT_EQ(*icon, "data:image/x-icon;base64," + text::base64_encode(kIco));
    const auto file = cache_dir() / cache_file_name("icons.example");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(cache_file_name("icons.example").size(), 64u + 5u);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(parse_cache_entry(text), (CacheEntry{kNow, icon}));
    EXPECT_TRUE(text.starts_with(R"({"fetched_at":)"));

    // Within seven days the cache answers; at seven days the site is asked again.
    const auto asked = requests();
    // An entry fetched at kNow still answers at an age of 604,799 seconds, and the request count
    // must not move.
    EXPECT_EQ(lookup("icons.example", kNow + kCacheSeconds - 1), icon);
    EXPECT_EQ(requests(), asked);
    // The touch icon, missing before, now exists. At an age of exactly 604,800 seconds the entry
    // has expired, and the new PNG replaces the cached ICO.
    route("/apple-touch-icon.png", 200, kPng);
    EXPECT_EQ(lookup("icons.example", kNow + kCacheSeconds),
              "data:image/png;base64," + text::base64_encode(kPng));
    // Just one request is added, because the touch icon is asked for first and a find there makes
    // the favicon request unnecessary.
    EXPECT_EQ(requests(), asked + 1);
}

TEST_F(SenderIconTest, AnswersThatAreNotSmallKnownImagesAreRefused) {
    struct Case {
        std::string name;
        HttpsTestServer::Route touch;
        bool found;
    };
    // The padding brings the body to exactly kMaxIconBytes, signature included, so that one more
    // "x" is the smallest body over the limit.
    const std::string cap_png = kPng + std::string(kMaxIconBytes - kPng.size(), 'x');
    // Each row varies one property of an otherwise good answer. The 11-byte body is one short of
    // the minimum. The chunked row announces no length, so the limit has to hold while the body is
    // being read. The gzip row sends plain PNG bytes under a gzip header, and is found only if the
    // body is taken as it arrived.
    for (const auto& c : std::vector<Case>{
             {"png as html", {200, kPng, "text/html", {}, false}, false},
             {"png without type", {200, kPng, "", {}, false}, true},
             {"svg",
              {200, "<svg xmlns='http://www.w3.org/2000/svg'></svg>", "image/svg+xml", {}, false},
              false},
             {"short", {200, kPng.substr(0, 11), "image/png", {}, false}, false},
             {"at the cap", {200, cap_png, "image/png", {}, false}, true},
             {"over the cap", {200, cap_png + "x", "image/png", {}, false}, false},
             {"over the cap unannounced", {200, cap_png + "x", "image/png", {}, true}, false},
             {"gzip not unpacked",
              {200, kPng, "image/png", {{"Content-Encoding", "gzip"}}, false},
              true},
             {"redirect to http",
              {302, "", "", {{"Location", "http://localhost/x.png"}}, false},
              false},
         }) {
        server_.set_route("/apple-touch-icon.png", c.touch);
        // With no favicon to fall back on, the result rests on the touch icon route alone.
        route("/favicon.ico", 404, "", "");
        // The growing request count gives each case its own domain, beginning with
        // "case0.example". With one shared name, the cached answer of the case before would be
        // returned and the new route never asked.
        const std::string domain = "case" + std::to_string(requests()) + ".example";
        EXPECT_EQ(lookup(domain).has_value(), c.found) << c.name;
    }
}

// The first chain has two redirects with relative locations and succeeds. The second needs four,
// one over the limit, although its target /final.png is still served from the first half. It uses
// another domain so that the first icon does not come from the cache.
TEST_F(SenderIconTest, RedirectsAreFollowedOnlyToHttpsAndAtMostThreeTimes) {
    route("/apple-touch-icon.png", 301, "", "", false, {{"Location", "/hop1"}});
    route("/hop1", 302, "", "", false, {{"Location", "/final.png"}});
    route("/final.png", 200, kPng);
    EXPECT_TRUE(lookup("redirected.example"));

    route("/apple-touch-icon.png", 301, "", "", false, {{"Location", "/a"}});
    route("/a", 301, "", "", false, {{"Location", "/b"}});
    route("/b", 301, "", "", false, {{"Location", "/c"}});
    route("/c", 301, "", "", false, {{"Location", "/final.png"}});
    route("/favicon.ico", 404, "", "");
    EXPECT_FALSE(lookup("far.example"));
}

TEST_F(SenderIconTest, NamesResolvingToTheLocalNetworkAreNeverContacted) {
    route("/apple-touch-icon.png", 200, kPng);
    for (const char* address : {"192.168.1.10", "10.0.0.1", "172.16.5.5", "169.254.169.254",
                                "0.0.0.0", "fd00::1", "fe80::1", "::ffff:10.0.0.1"}) {
        auto o = options();
        // This resolver calls done at once with a fixed address, so the test needs no real name
        // service.
        o.resolve = [address](boost::asio::any_io_executor, const std::string&,
                              boost::asio::cancellation_slot,
                              ResolveDone done) { done({ip::make_address(address)}); };
        EXPECT_FALSE(lookup_sender_icon("private.example", cache_dir(), kNow, o)) << address;
    }
    // Loopback without the tests' override.
    auto strict = options();
    // The server is running and holds a good PNG, so an icon would be found if the loopback
    // address were contacted. The request count of zero below confirms that nothing arrived.
    strict.allow_loopback = false;
    std::filesystem::remove_all(cache_dir());
    EXPECT_FALSE(lookup_sender_icon("loop.example", cache_dir(), kNow, strict));
    EXPECT_EQ(requests(), 0u);
    EXPECT_TRUE(is_public_address(ip::make_address("93.184.216.34")));
    EXPECT_TRUE(is_public_address(ip::make_address("2606:2800:220:1::1")));
    EXPECT_FALSE(is_public_address(ip::make_address("::1")));
}

TEST(SenderIconAddresses, SharedTestAndEmbeddedPrivateRangesAreRefused) {
    for (const char* address :
         {"100.64.0.1", "100.127.255.254", "198.18.0.1", "198.19.255.1", "192.0.0.8",
          "64:ff9b::a00:1", "64:ff9b::7f00:1", "64:ff9b::c0a8:101", "2002:a00:1::1",
          "2002:c0a8:101::1", "2002:7f00:1::"})
        EXPECT_FALSE(is_public_address(ip::make_address(address))) << address;
    for (const char* address : {"100.63.255.1", "100.128.0.1", "198.17.0.1", "198.20.0.1",
                                "192.0.1.1", "64:ff9b::5db8:d822", "2002:5db8:d822::1"})
        EXPECT_TRUE(is_public_address(ip::make_address(address))) << address;
}

// Name lookups that never answer end at the connect limit, each cancelled there,
// and leave no thread behind: however many time out, the process has no more
// threads than after the first.
TEST_F(SenderIconTest, SilentNameLookupsAreCancelledAtTheConnectLimit) {
    // Linux lists one directory per thread of the process under /proc/self/task.
    auto threads = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e :
             std::filesystem::directory_iterator("/proc/self/task"))
            ++n;
        return n;
    };
    struct Silent {
        std::mutex mutex;
        std::vector<ResolveDone> pending;  // never called
        std::atomic<int> started{0}, cancelled{0};
    };
    // Shared ownership lets the resolver and the cancellation handlers use the counters without
    // depending on this function's locals.
    auto silent = std::make_shared<Silent>();
    auto o = options();
    o.connect_timeout = std::chrono::milliseconds(100);
    o.resolve = [silent](boost::asio::any_io_executor, const std::string&,
                         boost::asio::cancellation_slot cancel, ResolveDone done) {
        ++silent->started;
        cancel.assign([silent](boost::asio::cancellation_type) { ++silent->cancelled; });
        std::lock_guard lock(silent->mutex);
        // The callback is kept but not called, which is what a name server that stays silent looks
        // like to the lookup.
        silent->pending.push_back(std::move(done));
    };
    EXPECT_FALSE(lookup_sender_icon("slow-dns-0.example", cache_dir(), kNow, o));
    // The baseline is taken after one lookup, so that threads which the server or a first use
    // starts are already counted.
    const auto after_first = threads();
    // A new name each time keeps the cached miss of an earlier round from answering instead of the
    // resolver.
    for (int i = 1; i < 8; ++i)
        EXPECT_FALSE(
            lookup_sender_icon("slow-dns-" + std::to_string(i) + ".example", cache_dir(), kNow, o));
    // At least one name lookup per domain is required, but not an exact number, since one icon
    // lookup may try more than one path. The cancellations must match the starts exactly.
    EXPECT_GE(silent->started.load(), 8);
    EXPECT_EQ(silent->cancelled.load(), silent->started.load());
    EXPECT_EQ(threads(), after_first);
    EXPECT_EQ(requests(), 0u);
}

TEST_F(SenderIconTest, DomainsThatAreNeverLookedUp) {
    route("/apple-touch-icon.png", 200, kPng);
    // In order: an empty name, a single label, an all-digit last label, an empty label, a hyphen
    // at either end of a label, an underscore, then skipped providers by exact name, by subdomain
    // in mixed case and by subdomain, and last a label of 64 characters.
    const std::vector<std::string> domains{"",
                                           "localhost",
                                           "10.0.0.1",
                                           "a..b.example",
                                           "-a.example",
                                           "a-.example",
                                           "under_score.example",
                                           "qq.com",
                                           "mail.QQ.com",
                                           "x.gmail.com",
                                           std::string(64, 'a') + ".example"};
    for (const auto& domain : domains) {
        EXPECT_FALSE(lookup(domain)) << domain;
    }
    EXPECT_EQ(requests(), 0u);
    // These domains are turned away before the cache is touched, unlike an ordinary missing icon,
    // which is written to disk.
    EXPECT_FALSE(std::filesystem::exists(cache_dir()));
    // A change to the skip list has to change this number as well.
    EXPECT_EQ(skip_domains().size(), 33u);
    // 63 characters is the longest label accepted, one fewer than in the last refused name above.
    EXPECT_EQ(normalize_icon_domain(std::string(63, 'a') + ".example"),
              std::string(63, 'a') + ".example");
}

}  // namespace
}  // namespace mail_core::sender_icon
