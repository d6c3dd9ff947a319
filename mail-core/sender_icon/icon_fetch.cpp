/*
 * Downloads one icon over HTTPS while deciding itself which network address may be contacted.
 * fetch_icon parses the address with https_url, has the host looked up through resolve_within,
 * takes the first result that is_public_address admits, and hands both to send_once, whose curl
 * callbacks fill an Exchange. A redirect sends the new address through the same sequence again, so
 * no hop skips the address check. Lookups run on one shared background thread, and the calling
 * thread blocks until the answer or the time limit comes.
 */
#include "sender_icon/icon_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <future>
#include <memory>
#include <thread>

#include "net/curl.h"
#include "text/case.h"

namespace mail_core::sender_icon {

namespace ip = boost::asio::ip;

namespace {

bool v4_public(const ip::address_v4& a, bool allow_loopback) {
    const auto b = a.to_bytes();
    if (b[0] == 127) return allow_loopback;                   // loopback
    if (b[0] == 0) return false;                              // this network, unspecified
    if (b[0] == 10) return false;                             // private
    if (b[0] == 172 && (b[1] & 0xf0) == 16) return false;     // private
    if (b[0] == 192 && b[1] == 168) return false;             // private
    if (b[0] == 169 && b[1] == 254) return false;             // link-local
    if (b[0] == 100 && (b[1] & 0xc0) == 64) return false;     // shared (carrier NAT)
    if (b[0] == 198 && (b[1] & 0xfe) == 18) return false;     // benchmarking
    if (b[0] == 192 && b[1] == 0 && b[2] == 0) return false;  // protocol assignments
    if (b[0] >= 224) return false;                            // multicast, reserved, broadcast
    return true;
}

// The IPv4 address in bytes `from` to `from + 3` of an IPv6 address.
ip::address_v4 embedded_v4(const ip::address_v6::bytes_type& b, std::size_t from) {
    return ip::address_v4({b[from], b[from + 1], b[from + 2], b[from + 3]});
}

// Where name lookups run: an io_context of their own with one thread, and with
// it Asio's resolver, which runs the system's lookups one at a time on a thread
// of its own. A lookup still waiting at its time limit is cancelled: one not yet
// begun never runs, one under way ends unseen. So a silent name server holds one
// thread however many lookups time out. The context lives as long as the
// process (destroying it would wait for a lookup under way).
boost::asio::io_context& lookup_context() {
    // The static initialiser runs once, even when several threads make the first call together, so
    // there is one context and one thread running it.
    static auto* context = [] {
        auto* io = new boost::asio::io_context(1);
        std::thread([io] {
            // Without the work guard, run() would return as soon as the queue was empty, and
            // lookups posted later would wait forever.
            auto work = boost::asio::make_work_guard(*io);
            io->run();
        }).detach();
        return io;
    }();
    return *context;
}

// Returns before the lookup ends. The cancel handler and the completion handler therefore each
// hold the shared pointer that keeps the resolver alive.
void system_resolve(boost::asio::any_io_executor executor, const std::string& host,
                    boost::asio::cancellation_slot cancel, ResolveDone done) {
    auto resolver = std::make_shared<ip::tcp::resolver>(executor);
    cancel.assign([resolver](boost::asio::cancellation_type) { resolver->cancel(); });
    resolver->async_resolve(
        host, "",
        [resolver, done = std::move(done)](const boost::system::error_code& ec,
                                           const ip::tcp::resolver::results_type& found) {
            // A failed or cancelled lookup leaves the list empty and still calls `done`, so the
            // receiver has one path for both outcomes.
            std::vector<ip::address> out;
            if (!ec)
                for (const auto& entry : found) out.push_back(entry.endpoint().address());
            done(std::move(out));
        });
}

// The addresses of `host`, or none when the lookup takes longer than `limit`.
std::vector<ip::address> resolve_within(const Resolver& resolve, const std::string& host,
                                        std::chrono::milliseconds limit) {
    // Shared by the posted task, the timer handler and the resolver's callback. Shared ownership
    // is needed because a late callback can arrive after resolve_within has returned to its
    // caller.
    struct Lookup {
        explicit Lookup(const boost::asio::any_io_executor& ex) : timer(ex) {}
        boost::asio::steady_timer timer;
        boost::asio::cancellation_signal cancel;
        std::promise<std::vector<ip::address>> answer;
        bool answered = false;  // touched on the lookup thread only
        // The first call wins, whether it comes from the timer or from the resolver. Without the
        // flag a second call would reach set_value again, and a promise throws when it is set
        // twice.
        void finish(std::vector<ip::address> addresses) {
            if (answered) return;
            answered = true;
            timer.cancel();
            answer.set_value(std::move(addresses));
        }
    };
    auto& io = lookup_context();
    auto lookup = std::make_shared<Lookup>(io.get_executor());
    auto answer = lookup->answer.get_future();
    // `resolve` and `host` are copied into the task. A resolver that calls `done` at once releases
    // the waiting caller while the resolver is still running, and references to the caller's
    // objects could then dangle. The limit counts from the moment this task starts, not from the
    // post.
    boost::asio::post(io, [lookup, resolve, host, limit] {
        lookup->timer.expires_after(limit);
        lookup->timer.async_wait([lookup](const boost::system::error_code& ec) {
            // finish() cancels the timer, which arrives here as an error. If the timer had already
            // expired and its handler was queued, there is no error, and only `answered` shows
            // that the result is in.
            if (ec || lookup->answered) return;
            // Answering comes before cancelling, so the caller is released without waiting for the
            // resolver, and a `done` set off by the cancellation is ignored.
            lookup->finish({});
            lookup->cancel.emit(boost::asio::cancellation_type::terminal);
        });
        resolve(lookup->timer.get_executor(), host, lookup->cancel.slot(),
                [lookup](std::vector<ip::address> found) { lookup->finish(std::move(found)); });
    });
    // Blocks the calling thread. Called from the lookup thread it would never return, since the
    // task that supplies the answer needs that same thread. An empty list can mean no such name, a
    // failed lookup or a timeout.
    return answer.get();
}

struct UrlParts {
    std::string url;   // the whole address, normalised
    std::string host;  // as written in the address (IPv6 in brackets)
    long port = 443;
};

// curl allocates the string, so it is copied and then released with curl_free. A missing part and
// a failed read both come back as an empty string.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

// `target` read on its own, or relative to `base` when one is given; https only.
Result<UrlParts> https_url(const std::string& target, const std::string* base) {
    net::CurlUrl u(curl_url());
    if (!u) return fail(ErrorKind::other, "无法解析地址");
    // With the base already in the handle, setting the URL again resolves a relative target
    // against it: base path /x/y.ico and target ../i.png give /i.png on the same host. An absolute
    // target replaces the base. Without a base, a target lacking a scheme fails to parse.
    if (base && curl_url_set(u.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK)
        return fail(ErrorKind::other, "无法解析地址");
    if (curl_url_set(u.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK)
        return fail(ErrorKind::other, "无法解析地址");
    // Checked after resolution, so a relative redirect inherits https from its base, while an
    // absolute one to http is refused.
    if (text::ascii_lower(url_part(u.get(), CURLUPART_SCHEME)) != "https")
        return fail(ErrorKind::other, "只允许 https 地址");
    UrlParts parts;
    parts.url = url_part(u.get(), CURLUPART_URL);
    parts.host = url_part(u.get(), CURLUPART_HOST);
    // CURLU_DEFAULT_PORT makes curl report 443 when the address names no port. send_once needs the
    // number for its pinned entry.
    auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::from_chars(port.data(), port.data() + port.size(), parts.port);
    if (parts.host.empty() || parts.url.empty()) return fail(ErrorKind::other, "无法解析地址");
    return parts;
}

// Filled by on_header and on_body while curl runs. `cap` is set beforehand, and `too_large`
// records that a callback stopped the transfer on purpose.
struct Exchange {
    std::size_t cap = 0;
    bool too_large = false;
    long status = 0;
    std::optional<std::string> content_type;
    std::optional<std::string> location;
    std::string body;
};

bool printable_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
    return true;
}

// curl passes one header line per call, without a terminating zero, so the length comes from size
// * count. Returning anything other than that length makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line starts a new header block, for example after an interim 1xx answer, so values
    // from the previous block are dropped. In "HTTP/1.1 302 Found" the first space is at index 8,
    // and the three characters from index 9 give 302.
    if (line.starts_with("HTTP/")) {
        ex->status = 0;
        ex->content_type.reset();
        ex->location.reset();
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), ex->status);
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const auto name = text::ascii_lower(line.substr(0, colon));
    const auto value = std::string(text::trim_ascii(line.substr(colon + 1)));
    if (name == "content-type") {
        // A value with other bytes is dropped and counts as no Content-Type at all.
        if (printable_ascii(value)) ex->content_type = value;
    } else if (name == "location") {
        ex->location = value;
    } else if (name == "content-length") {
        std::uint64_t length = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // Only a complete decimal number counts. A malformed or overflowing length is ignored
        // here, and on_body still enforces the cap on the bytes that arrive.
        if (ec == std::errc() && ptr == value.data() + value.size() && length > ex->cap) {
            ex->too_large = true;
            return 0;  // ends the transfer without reading the body
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // Tested before appending, so the body never grows past the cap. With a cap of 262144 and
    // 262000 bytes held, a chunk of 144 still fits and one of 145 ends the transfer.
    if (ex->body.size() + n > ex->cap) {
        ex->too_large = true;
        return 0;
    }
    ex->body.append(data, n);
    return n;
}

// One request to an address already checked, pinned to `address`.
Result<Exchange> send_once(const UrlParts& url, const ip::address& address,
                           const IconFetchOptions& options) {
    net::CurlEasy easy(curl_easy_init());
    if (!easy) return fail(ErrorKind::other, "无法创建 HTTP 请求");
    CURL* c = easy.get();
    // An entry of the form host:port:address makes curl use that address for the host instead of
    // looking it up. The URL keeps the host name, so the certificate is still checked against the
    // name.
    const std::string pinned =
        fmt::format("{}:{}:{}", url.host, url.port,
                    address.is_v6() ? "[" + address.to_string() + "]" : address.to_string());
    net::CurlList resolve(curl_slist_append(nullptr, pinned.c_str()));
    if (!resolve) return fail(ErrorKind::other, "无法创建 HTTP 请求");
    std::string_view pem = options.trust.test_ca_pem ? std::string_view(*options.trust.test_ca_pem)
                                                     : net::builtin_root_certificates();
    // CURL_BLOB_COPY makes curl take its own copy of the certificates. The cast is there because
    // curl_blob holds a non-const pointer.
    curl_blob ca{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
    Exchange ex;
    ex.cap = options.max_bytes;
    char errbuf[CURL_ERROR_SIZE] = {};
    const std::string agent(kUserAgent);
    // The chain stops at the first option curl rejects, and no request is sent with only part of
    // the settings in force. Redirects are turned off so that fetch_icon can check the next host.
    // Clearing CAINFO and CAPATH leaves the blob as the only configured source of root
    // certificates.
    bool ok = curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_URL, url.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get()) == CURLE_OK &&
              // A proxy would make the connection somewhere other than the checked address.
              curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                               static_cast<long>(options.connect_timeout.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                               static_cast<long>(options.request_timeout.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex) == CURLE_OK;
    if (!ok) return fail(ErrorKind::other, "无法创建 HTTP 请求");
    CURLcode code = curl_easy_perform(c);
    // Comes before the test of `code`, because a callback that stops the transfer also shows up as
    // a curl error, and that would hide the real reason.
    if (ex.too_large) return fail(ErrorKind::other, "图标太大");
    // The buffer starts zeroed, so an empty first character means curl left no detailed text and
    // the general text for the code is used.
    if (code != CURLE_OK)
        return fail(ErrorKind::other,
                    errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code)));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.status);
    return ex;
}

}  // namespace

// An IPv4-mapped address is unwrapped first and judged by the IPv4 rules, since it stands for that
// IPv4 address.
bool is_public_address(const ip::address& address, bool allow_loopback) {
    if (address.is_v4()) return v4_public(address.to_v4(), allow_loopback);
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return v4_public(ip::make_address_v4(ip::v4_mapped, v6), allow_loopback);
    if (v6.is_loopback()) return allow_loopback;
    if (v6.is_unspecified() || v6.is_multicast()) return false;
    const auto b = v6.to_bytes();
    // The mask ignores the lowest bit, so first bytes 0xfc and 0xfd both match. The next two tests
    // look at the top two bits of the second byte: 0x80 to 0xbf is link-local, 0xc0 to 0xff
    // site-local.
    if ((b[0] & 0xfe) == 0xfc) return false;                  // unique-local fc00::/7
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // link-local fe80::/10
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;  // site-local fec0::/10
    // NAT64 (64:ff9b::/96) and 6to4 (2002::/16) reach the IPv4 address they carry.
    static constexpr std::array<unsigned char, 12> nat64{0, 0x64, 0xff, 0x9b};
    if (std::equal(nat64.begin(), nat64.end(), b.begin()))
        return v4_public(embedded_v4(b, 12), allow_loopback);
    if (b[0] == 0x20 && b[1] == 0x02) return v4_public(embedded_v4(b, 2), allow_loopback);
    return true;
}

Result<FetchedIcon> fetch_icon(const std::string& address, const IconFetchOptions& options) {
    TRY(net::curl_global_ready());
    auto url = https_url(address, nullptr);
    if (!url) return fail(url.error());
    const Resolver resolve = options.resolve ? options.resolve : Resolver(system_resolve);
    // With max_redirects at 3 there are at most four requests, and a redirect in the fourth answer
    // is an error. The time limits apply to each round separately, so the defaults allow about 4 *
    // (3 + 3) = 24 seconds in all.
    for (int redirects = 0;; ++redirects) {
        // The URL form of an IPv6 literal has brackets, but the resolver takes it bare: "[::1]"
        // becomes "::1".
        std::string host = url->host;
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        std::optional<ip::address> target;
        // Refused addresses are skipped rather than failing the fetch, so a host with both private
        // and public addresses is contacted at the first public one.
        for (const auto& a : resolve_within(resolve, host, options.connect_timeout)) {
            if (is_public_address(a, options.allow_loopback)) {
                target = a;
                break;
            }
        }
        if (!target) return fail(ErrorKind::other, fmt::format("{} 没有可以访问的公网地址", host));
        auto ex = TRY(send_once(*url, *target, options));
        // A 3xx answer without Location is returned like any other. Statuses such as 404 are not
        // errors here either, so callers must look at `status`.
        if (ex.status >= 300 && ex.status <= 399 && ex.location) {
            if (redirects >= options.max_redirects) return fail(ErrorKind::other, "重定向次数过多");
            // Resolved against the address just requested, not the first one, so a chain of
            // relative redirects works.
            auto next = https_url(*ex.location, &url->url);
            if (!next) return fail(next.error());
            url = std::move(next);
            continue;
        }
        return FetchedIcon{ex.status, std::move(ex.content_type), std::move(ex.body)};
    }
}

}  // namespace mail_core::sender_icon
