// A client byte stream that is plain TCP or TLS over TCP and can switch to TLS in
// place (STARTTLS). TLS always verifies the peer against the given trust anchors
// and checks the host name or IP address; SNI is sent for names; TLS 1.2 or newer.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "net/trust_roots.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The outcome of a connection attempt that failed.
struct ConnectError {
    bool resolve_failed = false;  // the name gave no address
    std::string message;          // the system's description of the last failure
};

// Resolves `host` and tries its addresses in the resolver's order until one
// accepts. No socket options are set.
runtime::awaitable<std::expected<tcp::socket, ConnectError>> tcp_connect(std::string host,
                                                                         std::uint16_t port);

// How a host text is named in TLS: a DNS name (sent as SNI and checked against
// the certificate's names) or an IP address literal (checked against its IP
// entries, no SNI). Nothing when the text is neither.
struct TlsServerName {
    std::string text;
    bool is_ip = false;
};
std::optional<TlsServerName> tls_server_name(std::string_view host);

class Transport {
  public:
    explicit Transport(tcp::socket socket);
    Transport(Transport&&) noexcept;
    Transport& operator=(Transport&&) noexcept;
    ~Transport();

    bool is_tls() const { return tls_ != nullptr; }

    // Reads what is available (at least one byte). Ends with an error code, e.g.
    // asio::error::eof when the peer closed the stream.
    runtime::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(
        asio::mutable_buffer buf);
    // Writes all of `buf`.
    runtime::awaitable<boost::system::error_code> write_all(asio::const_buffer buf);

    // Runs the TLS client handshake over the TCP stream and from then on reads and
    // writes through TLS. The error is the handshake's or the verification's
    // description. Refused (without a handshake) when the stream is TLS already.
    runtime::awaitable<Result<void>> start_tls(TlsServerName name, TrustAnchors anchors);

    // Closes the connection at once (no TLS close_notify).
    void close();

  private:
    std::unique_ptr<asio::ssl::context> ctx_;
    std::unique_ptr<asio::ssl::stream<tcp::socket>> tls_;
    std::optional<tcp::socket> plain_;
};

}  // namespace mail_core::net
