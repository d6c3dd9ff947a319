// How one operation runs: a new libcurl easy handle per transfer (so no connection
// is ever reused), peer and host-name checks always on, trust from the built-in
// bundle or the test CA. The protocol trace (libcurl's debug callback) feeds an
// ExchangeTrace: the server's reply lines are what error texts are made of, and
// the trace sees when the opening exchange offers no AUTH. libcurl would then skip
// authentication silently and go on with MAIL FROM; instead the connection's
// sockets are shut down right there, so that nothing more reaches the server, and
// the operation fails as a login failure.
//
// Time limits: libcurl's connect time-out would cover the whole opening exchange
// (greeting, EHLO, STARTTLS, AUTH) as one budget. Each reply has its own limit (the
// server-response time-out) instead, and the connect limit is kept for TCP and TLS
// alone by the progress callback, which also bounds the TLS handshake after
// STARTTLS. libcurl's own connect time-out is only a ceiling above all of them.
#include "smtp/transport.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "net/curl.h"
#include "net/login_secrets.h"
#include "net/server_calls.h"
#include "smtp/exchange_trace.h"

namespace mail_core::smtp {

namespace {

Result<void> curl_ready() {
    if (auto r = net::curl_global_ready(); !r)
        return fail(r.error().kind, "SMTP 错误：" + r.error().text);
    return {};
}

std::string tls_setup_error(std::string_view cause) {
    return "TLS 参数错误：" + std::string(cause);
}

// Characters that would change what the URL says (user info, path, query) or
// cannot be part of a host name or address literal.
bool usable_host(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7f &&
               std::string_view("/\\@?#[]%<>\"'`{}|^ ").find(c) == std::string_view::npos;
    });
}

long whole_seconds(std::chrono::milliseconds d) {
    auto s = (d.count() + 999) / 1000;
    return static_cast<long>(std::max<decltype(s)>(s, 1));
}

using Clock = std::chrono::steady_clock;

// Replies of the longest opening exchange (greeting, EHLO, STARTTLS, EHLO, AUTH
// LOGIN's three, XOAUTH2's error challenge), with room to spare.
constexpr int kOpeningReplies = 10;

// What the callbacks of one transfer share.
struct Transfer {
    Transfer(model::Security security, std::chrono::milliseconds connect_limit)
        : trace(security == model::Security::starttls),
          implicit_tls(security == model::Security::tls),
          connect_limit(connect_limit) {}

    ExchangeTrace trace;
    CURL* handle = nullptr;
    std::vector<curl_socket_t> sockets;  // open sockets of this transfer
    std::string_view upload;             // what is left of the message

    bool implicit_tls;
    std::chrono::milliseconds connect_limit;
    Clock::time_point connecting_since;
    bool upgrade_seen = false;  // the server accepted STARTTLS
    bool upgrading = false;     // ... and no command went out since
    bool connect_timed_out = false;

    void cut() {
        for (curl_socket_t fd : sockets) ::shutdown(fd, SHUT_RDWR);
    }

    // Whether TCP, implicit TLS or the TLS after STARTTLS is still being set up.
    bool connecting() const {
        curl_off_t tcp = 0, tls = 0;
        curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &tcp);
        curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &tls);
        if (tcp == 0) return true;
        if (implicit_tls) return tls == 0;
        return upgrading;
    }
};

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view text(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        t->upgrading = false;
        if (t->trace.command_sent(text)) t->cut();
    } else if (type == CURLINFO_HEADER_IN) {
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            std::string_view line = text.substr(0, end == std::string_view::npos ? end : end + 1);
            text.remove_prefix(line.size());
            if (t->trace.reply_line(line)) t->cut();
        }
        if (!t->upgrade_seen && t->trace.tls_upgraded()) {
            // The TLS handshake follows: it has the connect limit.
            t->upgrade_seen = t->upgrading = true;
            t->connecting_since = Clock::now();
        }
    }
    // Everything else (libcurl's own notes, the message body, TLS records) is not read.
    return 0;
}

// Ends the transfer when setting up TCP or TLS takes longer than the connect limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->connecting() || Clock::now() - t->connecting_since < t->connect_limit) return 0;
    t->connect_timed_out = true;
    return 1;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    t->sockets.push_back(fd);
    return fd;
}

int on_close_socket(void* user, curl_socket_t fd) {
    auto* t = static_cast<Transfer*>(user);
    std::erase(t->sockets, fd);
    return ::close(fd);
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = std::min(size * count, t->upload.size());
    std::copy_n(t->upload.data(), n, buffer);
    t->upload.remove_prefix(n);
    return n;
}

size_t on_write(char*, size_t size, size_t count, void*) {
    return size * count;
}

SmtpErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return SmtpErrorKind::timeout;
        case CURLE_LOGIN_DENIED:
            return SmtpErrorKind::authentication;
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
            return SmtpErrorKind::tls;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return SmtpErrorKind::connection;
        default:
            return SmtpErrorKind::other;
    }
}

// The failure of a transfer: a missing AUTH first (the cut connection's own
// errors follow from it), then a time-out, then the server's refusal, then the
// kind of libcurl's error. A description made of the server's lines holds them
// as scrub_server_line leaves them.
SmtpError failure_of(CURLcode code, const Transfer& t, const char* errbuf,
                     const net::LoginSecrets& secrets) {
    if (t.trace.authentication_missing())
        return {SmtpErrorKind::authentication, 0, {}, std::string(kNoMechanismText)};
    if (t.connect_timed_out) return {SmtpErrorKind::timeout, 0, {}, "connection timed out"};
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    if (code == CURLE_OPERATION_TIMEDOUT) return {SmtpErrorKind::timeout, 0, {}, detail};
    if (const auto& reply = t.trace.last_reply(); reply && reply->code >= 400)
        return {SmtpErrorKind::reply, reply->code, reply->lines, {}};
    SmtpErrorKind kind = kind_of(code);
    if (kind == SmtpErrorKind::authentication) {
        if (t.trace.step() != SmtpStep::auth) {
            // libcurl found none of its mechanisms among those announced.
            detail = std::string(kNoMechanismText);
        } else {
            // The exchange began and ended without a refusal code: libcurl gives up on a
            // challenge it does not expect, such as XOAUTH2's error challenge.
            detail = "authentication failed";
            if (const auto& reply = t.trace.last_reply()) {
                detail += " (" + std::to_string(reply->code);
                for (const auto& line : reply->lines)
                    if (!line.empty()) detail += " " + net::scrub_server_line(line, secrets);
                detail += ")";
            }
        }
    }
    return {kind, 0, {}, detail};
}

bool set(CURL* c, CURLoption option, long value) {
    return curl_easy_setopt(c, option, value) == CURLE_OK;
}
template <class T>
bool set(CURL* c, CURLoption option, T* value) {
    return curl_easy_setopt(c, option, value) == CURLE_OK;
}

// The options every transfer shares: target, limits, TLS, login, trace.
Result<void> configure(CURL* c, const SmtpTransport& tr, Transfer& transfer, char* errbuf,
                       curl_blob& ca) {
    const SmtpTimings& limits = tr.options.timings;
    auto ceiling =
        2 * limits.connect +
        kOpeningReplies * std::chrono::milliseconds(1000 * whole_seconds(limits.exchange));
    bool ok = set(c, CURLOPT_ERRORBUFFER, errbuf) && set(c, CURLOPT_URL, tr.url.c_str()) &&
              set(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps") && set(c, CURLOPT_NOSIGNAL, 1L) &&
              set(c, CURLOPT_FORBID_REUSE, 1L) && set(c, CURLOPT_FRESH_CONNECT, 1L) &&
              set(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ceiling.count())) &&
              set(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds(limits.exchange)) &&
              set(c, CURLOPT_NOPROGRESS, 0L) &&
              curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
              set(c, CURLOPT_XFERINFODATA, &transfer) && set(c, CURLOPT_LOW_SPEED_LIMIT, 1L) &&
              set(c, CURLOPT_LOW_SPEED_TIME, whole_seconds(limits.exchange)) &&
              set(c, CURLOPT_VERBOSE, 1L) &&
              curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug) == CURLE_OK &&
              set(c, CURLOPT_DEBUGDATA, &transfer) &&
              curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket) == CURLE_OK &&
              set(c, CURLOPT_OPENSOCKETDATA, &transfer) &&
              curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket) == CURLE_OK &&
              set(c, CURLOPT_CLOSESOCKETDATA, &transfer) &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write) == CURLE_OK;
    if (!ok) return fail(ErrorKind::other, "SMTP 错误：无法创建 SMTP 连接");

    long use_ssl = tr.security == model::Security::none ? CURLUSESSL_NONE : CURLUSESSL_ALL;
    bool tls = set(c, CURLOPT_USE_SSL, use_ssl) && set(c, CURLOPT_SSL_VERIFYPEER, 1L) &&
               set(c, CURLOPT_SSL_VERIFYHOST, 2L) &&
               set(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
               // Only the bundle passed here: neither the system's CA file nor its folder.
               set(c, CURLOPT_CAINFO, static_cast<char*>(nullptr)) &&
               set(c, CURLOPT_CAPATH, static_cast<char*>(nullptr)) &&
               set(c, CURLOPT_CAINFO_BLOB, &ca);
    if (!tls) return fail(ErrorKind::other, tls_setup_error("libcurl 不支持所需的 TLS 设置"));

    ok = set(c, CURLOPT_USERNAME, tr.user.c_str());
    if (const auto* password = std::get_if<model::Password>(&tr.credential)) {
        ok = ok && set(c, CURLOPT_PASSWORD, password->value.c_str()) &&
             set(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
    } else {
        const auto& token = std::get<model::OAuthToken>(tr.credential);
        ok = ok && set(c, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2") &&
             set(c, CURLOPT_XOAUTH2_BEARER, token.value.c_str());
    }
    if (!ok) return fail(ErrorKind::other, "SMTP 错误：无法设置登录方式");
    return {};
}

enum class Operation { send, check };

Result<void> run(const SmtpTransport& tr, Operation op, const model::OutgoingMessage* message) {
    if (auto r = curl_ready(); !r) return r;
    // The callbacks' data and the error buffer are declared before the handle so
    // that they outlive it: curl_easy_cleanup may still close a socket or write.
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer transfer(tr.security, tr.options.timings.connect);
    net::CurlEasy easy(curl_easy_init());
    if (!easy) return fail(ErrorKind::other, "SMTP 错误：无法创建 SMTP 连接");
    CURL* c = easy.get();
    transfer.handle = c;

    std::string_view pem = tr.options.trust.test_ca_pem
                               ? std::string_view(*tr.options.trust.test_ca_pem)
                               : net::builtin_root_certificates();
    curl_blob ca{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
    if (auto r = configure(c, tr, transfer, errbuf, ca); !r) return r;

    net::CurlList recipients;
    std::string from;
    if (op == Operation::send) {
        from = "<" + message->envelope.from + ">";
        for (const auto& rcpt : message->envelope.recipients) {
            std::string item = "<" + rcpt + ">";
            curl_slist* next = curl_slist_append(recipients.get(), item.c_str());
            if (!next) return fail(ErrorKind::other, "SMTP 错误：无法创建 SMTP 连接");
            (void)recipients.release();
            recipients.reset(next);
        }
        transfer.upload = message->bytes;
        bool ok = set(c, CURLOPT_MAIL_FROM, from.c_str()) &&
                  set(c, CURLOPT_MAIL_RCPT, recipients.get()) && set(c, CURLOPT_UPLOAD, 1L) &&
                  curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read) == CURLE_OK &&
                  set(c, CURLOPT_READDATA, &transfer) &&
                  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE,
                                   static_cast<curl_off_t>(message->bytes.size())) == CURLE_OK;
        if (!ok) return fail(ErrorKind::other, "SMTP 错误：无法创建 SMTP 连接");
    } else if (!set(c, CURLOPT_CUSTOMREQUEST, "NOOP")) {
        return fail(ErrorKind::other, "SMTP 错误：无法创建 SMTP 连接");
    }

    transfer.connecting_since = Clock::now();
    CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK && !transfer.trace.authentication_missing()) return {};
    if (op == Operation::check && !transfer.trace.authentication_missing() &&
        code != CURLE_OPERATION_TIMEDOUT && transfer.trace.step() == SmtpStep::noop) {
        // The session was opened and authenticated; the server refused the NOOP.
        return fail(ErrorKind::other, std::string(kConnectionRefusedText));
    }
    // Whatever the server or the library says goes out only without the forms in
    // which the login sent its secret.
    const auto secrets = net::login_secrets(tr.user, tr.credential);
    return fail(smtp_error(failure_of(code, transfer, errbuf, secrets), secrets));
}

// Envelope addresses go into commands: refuse line breaks and angle brackets.
bool usable_address(std::string_view address) {
    return !address.empty() && std::none_of(address.begin(), address.end(), [](char c) {
        return c == '\r' || c == '\n' || c == '<' || c == '>' || c == '\0';
    });
}

}  // namespace

std::string ehlo_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "[127.0.0.1]";
    return std::string(name.data());
}

Result<SmtpTransport> build_smtp_transport(const model::ServerConfig& config, std::string user,
                                           model::LoginCredential credential, SmtpOptions options) {
    TRY(model::check_plaintext_allowed(config));
    bool tls = config.security != model::Security::none;
    if (!usable_host(config.host)) {
        // Only an IPv6 literal may hold colons; it goes into the URL in brackets.
        if (tls)
            return fail(ErrorKind::other,
                        tls_setup_error("服务器地址不能用作 TLS 主机名：" + config.host));
        return fail(ErrorKind::other, "SMTP 错误：服务器地址无效：" + config.host);
    }
    TRY(curl_ready());
    net::CurlUrl url(curl_url());
    if (!url) return fail(ErrorKind::other, "SMTP 错误：无法创建 SMTP 连接");
    std::string host =
        config.host.find(':') != std::string::npos ? "[" + config.host + "]" : config.host;
    std::string port = std::to_string(config.port);
    std::string path = "/" + ehlo_name();
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0); rc != CURLUE_OK) {
        std::string cause = std::string("服务器地址无效（") + curl_url_strerror(rc) + "）";
        return fail(ErrorKind::other, tls ? tls_setup_error(cause) : "SMTP 错误：" + cause);
    }
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_SCHEME,
                                config.security == model::Security::tls ? "smtps" : "smtp", 0);
    if (rc == CURLUE_OK) rc = curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0);
    if (rc == CURLUE_OK)
        rc = curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), CURLU_URLENCODE);
    char* text = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(url.get(), CURLUPART_URL, &text, 0);
    if (rc != CURLUE_OK)
        return fail(ErrorKind::other, "SMTP 错误：" + std::string(curl_url_strerror(rc)));
    std::string whole(text);
    curl_free(text);
    return SmtpTransport{std::move(whole), config.security,       config.host,
                         std::move(user),  std::move(credential), std::move(options)};
}

namespace {

// The blocking operations behind smtp_send and smtp_check, run on the server-call
// pool.
Result<void> send_blocking(const SmtpTransport& transport, const model::OutgoingMessage& message) {
    if (!usable_address(message.envelope.from))
        return fail(ErrorKind::other, "SMTP 错误：发件地址无效：" + message.envelope.from);
    for (const auto& rcpt : message.envelope.recipients)
        if (!usable_address(rcpt))
            return fail(ErrorKind::other, "SMTP 错误：收件地址无效：" + rcpt);
    return run(transport, Operation::send, &message);
}

Result<void> check_blocking(const SmtpTransport& transport) {
    return run(transport, Operation::check, nullptr);
}

}  // namespace

runtime::awaitable<Result<void>> smtp_send(model::ServerConfig config, std::string user,
                                           model::LoginCredential credential,
                                           model::OutgoingMessage message, SmtpOptions options) {
    auto transport =
        build_smtp_transport(config, std::move(user), std::move(credential), std::move(options));
    if (!transport) co_return fail(std::move(transport.error()));
    // Captured by reference: this frame outlives the blocking call it awaits (g++ 12
    // mishandles lambdas that own moved values in coroutine arguments).
    co_return co_await runtime::run_on_call_pool<net::ServerCalls>(
        [&transport, &message] { return send_blocking(*transport, message); });
}

runtime::awaitable<Result<void>> smtp_connect_check(model::ServerConfig config, std::string user,
                                                    model::LoginCredential credential,
                                                    SmtpOptions options) {
    auto transport =
        build_smtp_transport(config, std::move(user), std::move(credential), std::move(options));
    if (!transport) co_return fail(std::move(transport.error()));
    co_return co_await runtime::run_on_call_pool<net::ServerCalls>(
        [&transport] { return check_blocking(*transport); });
}

runtime::awaitable<Result<void>> test_smtp_login(model::ServerConfig config, std::string user,
                                                 std::string password, SmtpOptions options) {
    // Built as a named value first: g++ 12 destroys a converted temporary passed to
    // a coroutine inside co_await twice.
    model::LoginCredential credential = model::Password{std::move(password)};
    co_return co_await smtp_connect_check(std::move(config), std::move(user), std::move(credential),
                                          std::move(options));
}

}  // namespace mail_core::smtp
