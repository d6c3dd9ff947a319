/*
 * Opens TCP connections and carries bytes over them, first plain and, after start_tls, through
 * TLS. A caller gets a socket from tcp_connect, wraps it in a Transport and may upgrade it with
 * the name that tls_server_name made from the host text. The socket lives in either `plain_` or
 * `tls_`, and reads and writes pick whichever is set. When an upgrade fails after the socket has
 * moved, both are empty and further reads and writes report not_connected.
 */
#include "net/transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cctype>

namespace mail_core::net {

namespace {
// Completions hand back the error code as a value; with use_awaitable alone a failure would be
// thrown.
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

bool valid_dns_label(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    // The unsigned type matters: isalnum is undefined for the negative values a plain char can
    // hold.
    for (unsigned char c : label) {
        if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
    }
    return true;
}
}  // namespace

runtime::awaitable<std::expected<tcp::socket, ConnectError>> tcp_connect(std::string host,
                                                                         std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    auto [rec, results] =
        co_await resolver.async_resolve(host, std::to_string(port), as_tuple_awaitable);
    if (rec) co_return std::unexpected(ConnectError{false, rec.message()});
    if (results.empty())
        co_return std::unexpected(ConnectError{true, "could not resolve to any address"});
    std::string last_error;
    // Each address gets a fresh socket, and a failed one closes as it leaves the scope. If two
    // addresses both refuse, only the second one's message is reported.
    for (const auto& entry : results) {
        tcp::socket socket(ex);
        auto [ec] = co_await socket.async_connect(entry.endpoint(), as_tuple_awaitable);
        if (!ec) co_return socket;
        last_error = ec.message();
    }
    co_return std::unexpected(ConnectError{false, last_error});
}

std::optional<TlsServerName> tls_server_name(std::string_view host) {
    boost::system::error_code ec;
    // Address literals are tried first because an IPv4 literal would also pass the label checks
    // below, as four labels of digits.
    auto addr = asio::ip::make_address(std::string(host), ec);
    if (!ec) return TlsServerName{addr.to_string(), true};
    std::string_view name = host;
    // One trailing dot, the mark of a fully qualified name, is dropped before the length check;
    // "." alone becomes empty and is refused.
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return std::nullopt;
    std::size_t start = 0;
    while (true) {
        auto dot = name.find('.', start);
        // For the last label `dot` is npos and substr clips the huge length to the rest. In "a..b"
        // the second label is empty, so the name is refused.
        if (!valid_dns_label(name.substr(start, dot - start))) return std::nullopt;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return TlsServerName{std::string(name), false};
}

Transport::Transport(tcp::socket socket) : plain_(std::move(socket)) {}
Transport::Transport(Transport&&) noexcept = default;
Transport& Transport::operator=(Transport&&) noexcept = default;
Transport::~Transport() = default;

runtime::awaitable<std::pair<boost::system::error_code, std::size_t>> Transport::read_some(
    asio::mutable_buffer buf) {
    if (tls_) {
        auto [ec, n] = co_await tls_->async_read_some(buf, as_tuple_awaitable);
        co_return std::pair<boost::system::error_code, std::size_t>{ec, n};
    }
    if (!plain_)
        co_return std::pair<boost::system::error_code, std::size_t>{asio::error::not_connected, 0};
    auto [ec, n] = co_await plain_->async_read_some(buf, as_tuple_awaitable);
    co_return std::pair<boost::system::error_code, std::size_t>{ec, n};
}

runtime::awaitable<boost::system::error_code> Transport::write_all(asio::const_buffer buf) {
    if (tls_) {
        auto [ec, n] = co_await asio::async_write(*tls_, buf, as_tuple_awaitable);
        co_return ec;
    }
    if (!plain_) co_return asio::error::not_connected;
    auto [ec, n] = co_await asio::async_write(*plain_, buf, as_tuple_awaitable);
    co_return ec;
}

runtime::awaitable<Result<void>> Transport::start_tls(TlsServerName name, TrustAnchors anchors) {
    if (tls_ || !plain_) co_return fail(ErrorKind::other, "连接已是 TLS");
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    // A failure up to here leaves `plain_` untouched, so the connection still works as plain TCP.
    CO_TRY_VOID(load_trust(ctx->native_handle(), anchors));
    ctx->set_verify_mode(asio::ssl::verify_peer);

    auto stream = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(*plain_), *ctx);
    // A moved-from optional still holds a value, so without the reset `plain_` would go on looking
    // like a usable socket. From here on, a failed return destroys the stream and closes the
    // connection.
    plain_.reset();
    SSL* ssl = stream->native_handle();
    if (name.is_ip) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, name.text.c_str()) != 1)
            co_return fail(ErrorKind::other, "无法设置证书校验的地址");
    } else {
        // SNI only tells the server which certificate to present; SSL_set1_host makes verification
        // compare the name. Without it, verify_peer would accept a valid chain issued for another
        // host.
        if (SSL_set_tlsext_host_name(ssl, name.text.c_str()) != 1 ||
            SSL_set1_host(ssl, name.text.c_str()) != 1)
            co_return fail(ErrorKind::other, "无法设置证书校验的主机名");
        // A wildcard must fill its whole label: "*.example.test" can match, "w*.example.test"
        // cannot.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
    auto [ec] =
        co_await stream->async_handshake(asio::ssl::stream_base::client, as_tuple_awaitable);
    if (ec) {
        std::string why = ec.message();
        // The handshake error is general, so the reason for a rejected certificate is added from
        // the verify result, read while the stream still exists.
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            why += "（";
            why += X509_verify_cert_error_string(verify);
            why += "）";
        }
        // OpenSSL queues errors per thread; leftovers could be taken for the failure of a later
        // TLS call on the same thread.
        ERR_clear_error();
        // The half-done stream is dropped: this transport has no usable stream any more.
        co_return fail(ErrorKind::other, why);
    }
    // The members are set only after a verified handshake, so is_tls() is never true for a
    // half-made stream.
    ctx_ = std::move(ctx);
    tls_ = std::move(stream);
    co_return Result<void>{};
}

// Errors are ignored since the peer may already be gone. The stream objects stay set, so is_tls()
// keeps its answer, and pending operations end with an error.
void Transport::close() {
    boost::system::error_code ignored;
    if (tls_) {
        tls_->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
        tls_->lowest_layer().close(ignored);
    }
    if (plain_) {
        plain_->shutdown(tcp::socket::shutdown_both, ignored);
        plain_->close(ignored);
    }
}

}  // namespace mail_core::net
