// A local HTTPS server for the token client's tests: TLS with a certificate of the
// test CA, one request per connection, a canned answer, and the captured requests.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture/test_ca.h"

namespace mail_core::credentials::testing {

// Headers are a list of pairs, not a map, so their order and any repeats are kept for the test to
// check.
struct CapturedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// One background thread accepts connections and handles them one after another, while the test's
// thread sets answers and reads the captured requests. The two meet only under mutex_. An answer
// is chosen when a request has been read, so it must be set before the client sends.
class HttpsTestServer {
  public:
    // answer: the canned answer; stall: never answers; cut_body: sends the head
    // and half the body, then closes the connection.
    enum class Mode { answer, stall, cut_body };

    // Port 0 lets the system pick a free port, so servers in parallel tests do not collide. The
    // socket listens before the constructor returns, so a client may connect at once.
    explicit HttpsTestServer(const orvanta::testing::CertPair& cert, Mode mode = Mode::answer)
        : mode_(mode), ssl_(boost::asio::ssl::context::tls_server) {
        ssl_.use_certificate_chain_file(cert.cert.string());
        ssl_.use_private_key_file(cert.key.string(), boost::asio::ssl::context::pem);
        acceptor_.open(boost::asio::ip::tcp::v4());
        acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
        acceptor_.listen();
        // Read after bind, when the real port is known, and before the thread starts, so port_
        // needs no lock.
        port_ = acceptor_.local_endpoint().port();
        // Started last: serve() uses members declared after thread_, such as mutex_, and by now
        // they are all constructed.
        thread_ = std::thread([this] { serve(); });
    }

    // The thread can be blocked in two places, in the wait of stall mode or in accept, and each
    // needs its own wake-up. stopping_ must be set before either, or the thread would wake and
    // carry on. The join keeps the members alive until the thread is done with them.
    ~HttpsTestServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        // Wake the blocking accept with a connection of our own.
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket poke(io_);
        // The error is ignored, since a stalled thread may already have ended without needing this
        // connection.
        poke.connect({boost::asio::ip::address_v4::loopback(), port_}, ec);
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view host = "localhost") const {
        return "https://" + std::string(host) + ":" + std::to_string(port_) + "/token";
    }

    // Replaces the common answer, used for targets that have no route.
    void set_answer(unsigned status, std::string body,
                    std::string content_type = "application/json") {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        content_type_ = std::move(content_type);
    }

    // A canned answer for one request target, in place of the common one. An
    // empty content type sends no Content-Type; `chunked` sends the body without
    // a Content-Length.
    struct Route {
        unsigned status = 200;
        std::string body;
        std::string content_type;
        std::vector<std::pair<std::string, std::string>> headers;
        bool chunked = false;
    };
    // The key is the full request target, query included, and must match exactly. Setting the same
    // target again replaces its route.
    void set_route(std::string target, Route route) {
        std::lock_guard lock(mutex_);
        routes_[std::move(target)] = std::move(route);
    }

    // Returns a copy, because the serving thread may append while the caller looks through the
    // result.
    std::vector<CapturedRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // Runs on thread_ until stopping_ is seen. A handshake or read that throws ends only that
    // connection.
    void serve() {
        namespace http = boost::beast::http;
        for (;;) {
            boost::asio::ip::tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            {
                // Checked before the accept error and before any TLS work, so the destructor's
                // bare connection is dropped without a handshake.
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            if (ec) continue;
            try {
                // The stream refers to the socket and does not own it, which lets cut_body close
                // the socket directly further down.
                boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> tls(socket, ssl_);
                tls.handshake(boost::asio::ssl::stream_base::server);
                boost::beast::flat_buffer buffer;
                http::request<http::string_body> req;
                http::read(tls, buffer, req);
                CapturedRequest captured{
                    std::string(req.method_string()), std::string(req.target()), {}, req.body()};
                for (const auto& field : req) {
                    captured.headers.emplace_back(std::string(field.name_string()),
                                                  std::string(field.value()));
                }
                http::response<http::string_body> res;
                bool chunked = false;
                {
                    // The request is recorded before an answer goes out, so a client that has its
                    // response can already find the request in requests(). Stall mode records it
                    // as well.
                    std::unique_lock lock(mutex_);
                    requests_.push_back(std::move(captured));
                    if (mode_ == Mode::stall) {
                        // Waiting releases the mutex, so requests() still works during a stall.
                        // The predicate covers a stop that was set before the wait began.
                        // Returning ends the thread, so a stalling server takes one request in its
                        // life.
                        released_.wait(lock, [this] { return stopping_; });
                        return;
                    }
                    auto route = routes_.find(std::string(req.target()));
                    if (route != routes_.end()) {
                        res.result(route->second.status);
                        if (!route->second.content_type.empty())
                            res.set(http::field::content_type, route->second.content_type);
                        // set() replaces a field of the same name, so a Content-Type listed here
                        // wins over the route's content_type.
                        for (const auto& [name, value] : route->second.headers)
                            res.set(name, value);
                        res.body() = route->second.body;
                        chunked = route->second.chunked;
                    } else {
                        res.result(status_);
                        res.set(http::field::content_type, content_type_);
                        res.body() = body_;
                    }
                }
                // A response is either chunked or given its length by prepare_payload; the client
                // needs one of them to find the end of the body.
                if (chunked)
                    res.chunked(true);
                else
                    res.prepare_payload();
                // The head goes out with the framing of the full body, then only half follows: of
                // 101 bytes, 50. Closing the socket without a TLS shutdown makes the client see a
                // truncated answer.
                if (mode_ == Mode::cut_body) {
                    http::response_serializer<http::string_body> head(res);
                    http::write_header(tls, head);
                    std::string half = res.body().substr(0, res.body().size() / 2);
                    boost::asio::write(tls, boost::asio::buffer(half));
                    socket.close(ec);
                    continue;
                }
                http::write(tls, res);
                // Takes an error code so that a client that has already hung up does not cause an
                // exception.
                tls.shutdown(ec);
            } catch (const std::exception&) {
                // A client that refused the certificate ends here.
            }
        }
    }

    Mode mode_;
    // Must stay above acceptor_, which is constructed from it.
    boost::asio::io_context io_;
    boost::asio::ssl::context ssl_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Guards stopping_ and the answer, request and route members below it.
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    unsigned status_ = 200;
    std::string body_ = "{}";
    std::string content_type_ = "application/json";
    std::vector<CapturedRequest> requests_;
    std::map<std::string, Route> routes_;
};

}  // namespace mail_core::credentials::testing
