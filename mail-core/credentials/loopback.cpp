/*
 * Takes the Google sign-in redirect over a tiny HTTP server on the loopback address.
 * bind_loopback_listener opens the socket first, because its port has to be known before the
 * redirect address can be built. wait_for_redirect then serves one connection at a time:
 * read_request fills a buffer, the request line is split into words, parse_target separates path
 * and query, and answer replies and closes. A request that doesn't fit gets an error status and
 * the loop goes on; a matching state with a code or an error ends it.
 */
#include "credentials/loopback.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <memory>

#include "credentials/oauth.h"
#include "net/curl.h"
#include "text/files.h"
#include "text/utf8.h"

namespace mail_core::credentials {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Makes awaited socket calls hand back their error code as a value, so a dropped browser
// connection is handled in line and does not throw out of the accept loop.
constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);

// Reads until the blank line that ends the head, the cap, the peer's close or a
// failure; `buffer` keeps what arrived when the time limit cancels the read.
runtime::awaitable<void> read_request(tcp::socket& socket, std::string& buffer) {
    // The cap is tested after the append, so the buffer can pass it by one chunk at most: 16384
    // bytes held plus 1024 read gives 17408.
    char chunk[kLoopbackReadChunk];
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), as_tuple);
        buffer.append(chunk, n);
        if (ec) co_return;
        // The whole buffer is searched, not just the new chunk, because the four bytes of the
        // blank line may be split between two reads.
        if (buffer.find("\r\n\r\n") != std::string::npos || buffer.size() > kLoopbackRequestCap)
            co_return;
    }
}

runtime::awaitable<void> answer(tcp::socket& socket, std::string_view status,
                                std::string_view body) {
    std::string response = build_loopback_response(status, body);
    // async_write repeats partial writes; a failed write changes nothing here.
    (void)co_await asio::async_write(socket, asio::buffer(response), as_tuple);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

struct RedirectTarget {
    std::string path;
    std::string query;
};

// The request target resolved against http://127.0.0.1; none when that is no URL.
std::optional<RedirectTarget> parse_target(std::string_view target) {
    // The string for curl has no port, since just the path and query are used afterwards. Both
    // come back still percent-encoded (flags 0), which matters for the query: form_urldecode
    // decodes it later, and a second decoding would turn "%2525" into "%" instead of "%25".
    net::CurlUrl url(curl_url());
    if (!url) return std::nullopt;
    std::string full = "http://127.0.0.1" + std::string(target);
    if (curl_url_set(url.get(), CURLUPART_URL, full.c_str(), 0) != CURLUE_OK) return std::nullopt;
    RedirectTarget out;
    char* part = nullptr;
    if (curl_url_get(url.get(), CURLUPART_PATH, &part, 0) == CURLUE_OK && part) {
        net::CurlString owned(part);
        out.path = part;
    }
    part = nullptr;
    if (curl_url_get(url.get(), CURLUPART_QUERY, &part, 0) == CURLUE_OK && part) {
        net::CurlString owned(part);
        out.query = part;
    }
    return out;
}

}  // namespace

Result<tcp::acceptor> bind_loopback_listener(runtime::executor ex) {
    tcp::acceptor acceptor(ex);
    boost::system::error_code ec;
    // Port 0 asks the system for a free port; the caller learns it from the acceptor's local
    // endpoint. Each following step runs only if the one before left no error, so the first
    // failure is the one reported.
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(text::file_error(ec));
    return acceptor;
}

runtime::awaitable<Result<std::string>> wait_for_redirect(tcp::acceptor& listener,
                                                          std::string expected_state,
                                                          LoopbackTimings timings) {
    for (;;) {
        // The wait for a connection has no time limit here; read_limit covers just the reading, so
        // one silent client delays the next by that long at most.
        auto [accept_error, socket] = co_await listener.async_accept(as_tuple);
        if (accept_error == asio::error::would_block || accept_error == asio::error::try_again)
            continue;
        if (accept_error) co_return fail(text::file_error(accept_error));

        std::string buffer;
        (void)co_await runtime::with_timeout(timings.read_limit, read_request(socket, buffer));
        std::string text = text::utf8_lossy(buffer);

        // The words below are views into this string, which therefore has to stay unchanged until
        // the target is parsed. "GET /callback?code=x HTTP/1.1" gives three words, of which the
        // first two are used.
        std::string_view first_line = text;
        first_line = first_line.substr(0, first_line.find('\n'));
        std::vector<std::string_view> words;
        constexpr std::string_view ws = " \t\r\n\f\v";
        for (std::size_t i = 0; i < first_line.size();) {
            auto b = first_line.find_first_not_of(ws, i);
            if (b == std::string_view::npos) break;
            auto e = first_line.find_first_of(ws, b);
            words.push_back(
                first_line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
            i = e == std::string_view::npos ? first_line.size() : e;
        }
        if (words.size() < 2 || words[0] != "GET") {
            co_await answer(socket, "405 Method Not Allowed", "");
            continue;
        }
        auto target = parse_target(words[1]);
        if (!target) {
            co_await answer(socket, "400 Bad Request", "");
            continue;
        }
        if (target->path != "/callback") {
            co_await answer(socket, "404 Not Found", "");
            continue;
        }
        std::map<std::string, std::string> params;
        // A repeated parameter keeps its last value.
        for (auto& [name, value] : form_urldecode(target->query)) {
            params.insert_or_assign(text::utf8_lossy(name), text::utf8_lossy(value));
        }
        auto state = params.find("state");
        // The state is compared before error or code is looked at, so a request from another page
        // or an earlier sign-in can't end this one.
        if (state == params.end() || state->second != expected_state) {
            co_await answer(socket, "400 Bad Request", "");
            continue;
        }
        // An error wins over a code in the same redirect. The page is sent before returning, so
        // the browser has its answer by the time the caller may drop the listener.
        if (auto error = params.find("error"); error != params.end()) {
            co_await answer(socket, "200 OK", oauth_failure_page());
            if (error->second == "access_denied")
                co_return fail(ErrorKind::other, "你没有同意授权，请重试");
            co_return fail(ErrorKind::other, fmt::format("Google 返回错误：{}", error->second));
        }
        // An empty code counts as none: the request gets a 400 and the wait continues.
        if (auto code = params.find("code"); code != params.end() && !code->second.empty()) {
            co_await answer(socket, "200 OK", oauth_success_page());
            co_return std::move(code->second);
        }
        co_await answer(socket, "400 Bad Request", "");
    }
}

}  // namespace mail_core::credentials
