/*
 * Runs wait_for_redirect over real loopback sockets: the coroutine works on the runtime's threads
 * while the test thread plays the browser with blocking calls. start() binds a port, points the
 * browser at it and launches the wait, whose outcome lands in a future. Requests then go through
 * Browser, and result() collects the outcome, once for each start(). The tests cover requests that
 * leave the wait running, redirects that end it with a code or an error, and a connection that
 * sends nothing.
 */
#include "credentials/loopback.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <future>

#include "credentials/oauth.h"

using namespace mail_core;
using namespace mail_core::credentials;
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A browser stand-in: plain blocking sockets on an io_context of its own.
struct Browser {
    asio::io_context io;
    std::uint16_t port;

    tcp::socket connect() {
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        return s;
    }
    // Reads until the peer closes, so it blocks for as long as the connection stays open. The end
    // of the stream arrives as an error code, which is dropped, and whatever came before it is
    // returned.
    static std::string read_all(tcp::socket& s) {
        std::string out;
        boost::system::error_code ec;
        asio::read(s, asio::dynamic_buffer(out), ec);
        return out;
    }
    // Uses a new connection for each request, because every response closes its own. A failed
    // write is not reported here; the caller's check of the status line shows it.
    std::string exchange(const std::string& request) {
        auto s = connect();
        boost::system::error_code ec;
        asio::write(s, asio::buffer(request), ec);
        return read_all(s);
    }
    std::string get(const std::string& target) {
        return exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
};

// Without a line end, find() gives npos and the whole text is returned, so an empty response
// compares as an empty status.
std::string status_of(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

struct LoopbackFixture : ::testing::Test {
    runtime::Runtime rt{2};
    // Declared after rt so that it is destroyed first: the acceptor runs on rt's executor and must
    // not outlive it.
    std::optional<tcp::acceptor> listener;
    std::future<Result<std::string>> outcome;
    std::unique_ptr<Browser> browser;

    void start(std::string state, LoopbackTimings timings = {}) {
        auto bound = bind_loopback_listener(rt.get_executor());
        ASSERT_TRUE(bound) << bound.error();
        listener.emplace(std::move(*bound));
        EXPECT_EQ(listener->local_endpoint().address(), asio::ip::address_v4::loopback());
        browser = std::make_unique<Browser>();
        browser->port = listener->local_endpoint().port();
        // The coroutine borrows the acceptor, which cannot be copied. A second start() replaces
        // that acceptor, so the earlier wait must have ended first, which result() makes sure of.
        outcome = asio::co_spawn(asio::make_strand(rt.io()),
                                 wait_for_redirect(*listener, std::move(state), timings),
                                 asio::use_future);
    }
    // The limit turns a hanging listener into a test failure instead of a stuck run. get() empties
    // the future, so a second call needs another start().
    Result<std::string> result() {
        if (outcome.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the listener did not return";
            rt.stop();
            return fail(ErrorKind::other, "timeout");
        }
        return outcome.get();
    }
    // A wait of zero only polls: timeout means that the coroutine has not finished yet.
    bool still_waiting() { return outcome.wait_for(0ms) == std::future_status::timeout; }
};

}  // namespace

TEST_F(LoopbackFixture, AnswersEveryRequestUntilTheRedirectWithTheCode) {
    start("s1");
    struct Case {
        std::string request;
        std::string status;
    };
    // The method is judged first: POST with the right path, state and code still gets 405. Then a
    // wrong path gives 404, and a wrong or missing state or an unusable code gives 400. The last
    // request is 17000 bytes without a line end.
    const Case cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /callback?state=other&code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /callback?code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /callback?state=s1&code= HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST /callback?state=s1&code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"GET\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"get /callback?state=s1&code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET http://evil.example/callback?state=s1&code=c HTTP/1.1\r\n\r\n",
         "HTTP/1.1 404 Not Found"},
        {"GET /callback?state=s1&code=c\x01 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /callback/x?state=s1&code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {std::string(17000, 'x'), "HTTP/1.1 405 Method Not Allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        auto response = browser->exchange(c.request);
        EXPECT_EQ(status_of(response), c.status);
        EXPECT_TRUE(response.ends_with("Content-Length: 0\r\nConnection: close\r\n\r\n"))
            << response;
        // A stray request, such as a browser asking for its icon, must not use up the wait for the
        // real redirect.
        EXPECT_TRUE(still_waiting());
    }
    // A repeated name keeps its last value; escapes are decoded.
    auto response = browser->get("/callback?code=first&state=s1&code=4%2F0Ab+x");
    EXPECT_EQ(status_of(response), "HTTP/1.1 200 OK");
    EXPECT_TRUE(response.ends_with(oauth_success_page()));
    auto r = result();
    ASSERT_TRUE(r) << r.error();
    // The later code replaces "first"; in "4%2F0Ab+x" the %2F becomes a slash and the plus a
    // space, giving "4/0Ab x".
    EXPECT_EQ(*r, "4/0Ab x");
}

TEST_F(LoopbackFixture, ErrorInRedirectEndsWithFailurePage) {
    struct Case {
        std::string query;
        std::string text;
    };
    // The first query also carries a code, and the error still wins. access_denied has a text of
    // its own, while server_error is quoted in a general one.
    const Case cases[] = {
        {"error=access_denied&code=abc&state=st", "你没有同意授权，请重试"},
        {"state=st&error=server_error", "Google 返回错误：server_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        start("st");
        auto response = browser->get("/callback?" + c.query);
        EXPECT_EQ(status_of(response), "HTTP/1.1 200 OK");
        EXPECT_TRUE(response.ends_with(oauth_failure_page()));
        auto r = result();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.text);
    }
}

TEST_F(LoopbackFixture, SilentConnectionIsClosedAfterItsLimitThenTheNextIsServed) {
    start("st", LoopbackTimings{200ms});
    auto silent = browser->connect();
    auto waiting = browser->connect();  // queued behind the silent one
    asio::write(waiting,
                asio::buffer(std::string("GET /callback?state=st&code=abc HTTP/1.1\r\n\r\n")));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(status_of(Browser::read_all(silent)), "HTTP/1.1 405 Method Not Allowed");
    // The bound is below the 200ms limit because the listener may have begun timing the silent
    // connection before this clock started.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 150ms);
    EXPECT_EQ(status_of(Browser::read_all(waiting)), "HTTP/1.1 200 OK");
    auto r = result();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "abc");
}
