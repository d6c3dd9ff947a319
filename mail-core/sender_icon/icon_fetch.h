// Fetching an icon from a host named by outside mail without reaching the user's
// own network: the name is resolved first and every address that is loopback,
// private, link-local, unique-local, shared, reserved for tests or unspecified
// (also inside a NAT64 or 6to4 address) is refused; the connection
// goes to the address that was checked (no second lookup); https only, no proxy;
// redirects are followed here, only to https, and checked again; no automatic
// decompression; the size cap counts the bytes received; time limits throughout.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/trust_roots.h"
#include "result.h"

namespace mail_core::sender_icon {

inline constexpr std::size_t kMaxIconBytes = 262'144;
inline constexpr std::string_view kUserAgent = "orvanta-sender-icon";

// A name lookup, started on `executor` (one thread of the fetch's own runs it):
// looks up `host` without blocking and calls `done` once with its addresses (none
// when it found none), on that executor. When the fetch's time limit passes first,
// `cancel` is emitted there; the lookup should then end, and a `done` that still
// comes is ignored.
using ResolveDone = std::function<void(std::vector<boost::asio::ip::address>)>;
using Resolver = std::function<void(boost::asio::any_io_executor executor, const std::string& host,
                                    boost::asio::cancellation_slot cancel, ResolveDone done)>;

struct IconFetchOptions {
    net::TrustAnchors trust;
    std::chrono::milliseconds connect_timeout{3'000};
    std::chrono::milliseconds request_timeout{3'000};
    int max_redirects = 3;
    std::size_t max_bytes = kMaxIconBytes;
    // The name lookup (default: Asio's asynchronous resolver over the system's),
    // cancelled at connect_timeout.
    Resolver resolve;
    // The address of `path` on the domain's site (default "https://{domain}{path}").
    // Tests point it at their local server.
    std::function<std::string(std::string_view domain, std::string_view path)> site_url;
    // Admits the loopback addresses (only tests set it, for their local server).
    bool allow_loopback = false;
};

// True for an address the lookup may connect to.
bool is_public_address(const boost::asio::ip::address& address, bool allow_loopback = false);

// A successful exchange: the final answer's status, Content-Type and body.
struct FetchedIcon {
    long status = 0;
    std::optional<std::string> content_type;
    std::string body;
};

// GET `url` under the rules above. Errors are texts for the log, never shown.
Result<FetchedIcon> fetch_icon(const std::string& url, const IconFetchOptions& options);

}  // namespace mail_core::sender_icon
