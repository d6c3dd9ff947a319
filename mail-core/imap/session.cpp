#include "imap/session.h"

#include <openssl/evp.h>

#include <array>

#include "imap/text.h"
#include "net/login_secrets.h"
#include "runtime/log.h"

namespace mail_core::imap {

namespace {

constexpr std::string_view kConnectTimeout = "连接超时，请检查服务器地址与端口";
constexpr std::string_view kIdLine = R"(("name" "orvanta" "version" "0.1.0" "vendor" "orvanta"))";

Error password_login_error(std::string_view cause) {
    return Error(ErrorKind::login,
                 "登录失败：请确认使用的是授权码而不是登录密码（" + std::string(cause) + "）");
}
Error oauth_login_error(std::string_view cause) {
    return Error(ErrorKind::login,
                 "登录失败：Google 授权无效或已过期（" + std::string(cause) + "）");
}

bool valid_base64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    std::string out(text.size(), '\0');
    return EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                           reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<int>(text.size())) >= 0;
}

// One step of the XOAUTH2 exchange after the AUTHENTICATE line went out.
runtime::awaitable<Result<void>> xoauth2_exchange(Connection& conn, std::string tag,
                                                  std::string response) {
    while (true) {
        CO_TRY(auto r, co_await conn.read_response());
        if (r.kind == ResponseKind::Continuation) {
            if (!valid_base64(r.text))
                co_return fail(ErrorKind::other, "服务器的质询不是有效的 base64");
            CO_TRY_VOID(co_await conn.write_line(response + "\r\n"));
            continue;
        }
        if (r.kind == ResponseKind::Tagged && r.tag == tag) {
            if (r.status == "OK") co_return Result<void>{};
            co_return fail(Connection::refusal(r));
        }
    }
}

runtime::awaitable<Result<void>> xoauth2_login(Connection& conn, std::string user,
                                               std::string token) {
    CO_TRY(auto tag, co_await conn.send(Command("AUTHENTICATE").raw("XOAUTH2").sensitive()));
    co_return co_await xoauth2_exchange(conn, tag, xoauth2_response(user, token));
}

}  // namespace

Error response_timeout_error() {
    return Error(ErrorKind::timeout, std::string(kTimeoutText));
}

Error unsafe_argument_error() {
    return Error(ErrorKind::protocol, "IMAP 错误：" + std::string(kUnsafeArgumentText));
}

Error imap_error(const Error& cause) {
    Error error = cause.with_context("IMAP 错误：");
    if (error.kind == ErrorKind::other) error.kind = ErrorKind::protocol;
    return error;
}

Result<Connection*> open_session_or_error(ImapSession& session) {
    // A connection whose stream broke is as good as closed: nothing is sent on it.
    if (!session.session || session.session->broken())
        return fail(ErrorKind::connection_lost, std::string(kClosedText));
    return session.session.get();
}

bool connection_lost(const ImapSession& session, const Error& error) {
    if (!session.session || session.session->broken()) return true;
    return error.kind == ErrorKind::timeout || error.kind == ErrorKind::connection_lost;
}

bool has_capability(const ImapSession& session, std::string_view name) {
    std::string wanted = unicode_upper(name);
    for (const auto& cap : session.capabilities) {
        if (cap.find(wanted) != std::string::npos) return true;
    }
    return false;
}

bool needs_id_command(std::string_view host) {
    static constexpr std::array<std::string_view, 5> suffixes = {"qq.com", "foxmail.com", "163.com",
                                                                 "126.com", "yeah.net"};
    std::string lower = ascii_lower(host);
    for (auto s : suffixes) {
        if (lower.ends_with(s)) return true;
    }
    return false;
}

std::string xoauth2_response(std::string_view user, std::string_view token) {
    return net::xoauth2_argument(user, token);
}

runtime::awaitable<Result<void>> tls_connect(const std::string& host, net::Transport& transport,
                                             const ConnectOptions& options) {
    auto name = net::tls_server_name(host);
    if (!name) co_return fail(ErrorKind::other, "服务器名无效：" + host);
    auto done = co_await runtime::with_timeout(options.timings.tls,
                                               transport.start_tls(*name, options.trust));
    if (!done) co_return fail(ErrorKind::timeout, std::string(kConnectTimeout));
    if (!*done) co_return fail(ErrorKind::other, "TLS 握手失败：" + done->error().text);
    co_return Result<void>{};
}

namespace {

// The TCP connection (the first resolved address that accepts) and, when the
// account asks for TLS from the start, the handshake over it.
runtime::awaitable<Result<net::Transport>> open_transport(const ServerConfig& config,
                                                          const ConnectOptions& options) {
    auto socket = co_await runtime::with_timeout(options.timings.connect,
                                                 net::tcp_connect(config.host, config.port));
    if (!socket) co_return fail(ErrorKind::timeout, std::string(kConnectTimeout));
    if (!*socket) {
        co_return fail(ErrorKind::unreachable, "无法连接 " + config.host + ":" +
                                                   std::to_string(config.port) + "：" +
                                                   socket->error().message);
    }
    net::Transport transport(std::move(**socket));
    if (config.security == Security::tls) {
        CO_TRY_VOID(co_await tls_connect(config.host, transport, options));
    }
    co_return transport;
}

// The server's greeting. Its content is not examined: OK, PREAUTH and BYE all
// lead on, and a server that ends the connection at once leaves it to the next
// step to fail.
runtime::awaitable<Result<void>> read_greeting(Connection& conn, Duration limit) {
    auto greeting = co_await runtime::with_timeout(limit, conn.read_response());
    if (!greeting) co_return fail(ErrorKind::timeout, "服务器没有响应问候语");
    if (!*greeting && !conn.closed_by_server()) co_return fail(imap_error(greeting->error()));
    co_return Result<void>{};
}

// STARTTLS, then the handshake over the same TCP stream and a new protocol client
// over TLS (no second greeting). A refusal or failure ends the connection: it
// never goes on in clear.
runtime::awaitable<Result<std::unique_ptr<Connection>>> upgrade_with_starttls(
    Connection& conn, const std::string& host, const ConnectOptions& options) {
    auto ok =
        co_await runtime::with_timeout(options.timings.starttls, conn.run(Command("STARTTLS")));
    if (!ok) co_return fail(ErrorKind::timeout, "STARTTLS 超时");
    if (!*ok) co_return fail(ErrorKind::other, "服务器不支持 STARTTLS：" + ok->error().text);
    // Whatever the server sent after its OK is discarded, never read as IMAP.
    unsigned tags_used = conn.tags_used();
    net::Transport plain = conn.take_transport();
    if (plain.is_tls()) co_return fail(ErrorKind::other, "内部错误：连接已是 TLS");
    CO_TRY_VOID(co_await tls_connect(host, plain, options));
    co_return std::make_unique<Connection>(std::move(plain), options.limits, tags_used);
}

// The ID command for the providers that insist on it; its outcome does not matter.
runtime::awaitable<void> send_id(Connection& conn, Duration limit) {
    co_await runtime::with_timeout(limit, conn.run(Command("ID").raw(kIdLine)));
}

// LOGIN with the password, or AUTHENTICATE XOAUTH2 with the access token. The
// command lines carry secrets and are never logged; a refusal that quotes them
// is shown without them (net::scrub_server_line).
runtime::awaitable<Result<void>> log_in(Connection& conn, const std::string& user,
                                        const model::LoginCredential& credential, Duration limit) {
    const auto refused = [&](const Error& e) {
        return net::scrub_server_line(e.text, net::login_secrets(user, credential));
    };
    if (auto* pw = std::get_if<model::Password>(&credential)) {
        if (user.find_first_of("\r\n") != std::string::npos ||
            pw->value.find_first_of("\r\n") != std::string::npos)
            co_return fail(password_login_error(kUnsafeArgumentText));
        auto ok = co_await runtime::with_timeout(
            limit, conn.run(Command("LOGIN").string(user).string(pw->value).sensitive()));
        if (!ok) co_return fail(response_timeout_error());
        if (!*ok) co_return fail(password_login_error(refused(ok->error())));
        co_return Result<void>{};
    }
    const auto& token = std::get<model::OAuthToken>(credential).value;
    auto ok = co_await runtime::with_timeout(limit, xoauth2_login(conn, user, token));
    if (!ok) co_return fail(response_timeout_error());
    if (!*ok) co_return fail(oauth_login_error(refused(ok->error())));
    co_return Result<void>{};
}

// The capabilities announced after login, upper-cased.
runtime::awaitable<Result<std::set<std::string>>> read_capabilities(Connection& conn,
                                                                    Duration limit) {
    std::set<std::string> caps;
    auto collect = [&caps](Response& r) {
        if (r.name != "CAPABILITY") return;
        for (const auto& v : r.data) {
            if (auto text = v.as_text()) caps.insert(unicode_upper(*text));
        }
    };
    auto ok = co_await runtime::with_timeout(limit, conn.run(Command("CAPABILITY"), collect));
    if (!ok) co_return fail(response_timeout_error());
    if (!*ok) co_return fail(imap_error(ok->error()));
    co_return caps;
}

}  // namespace

runtime::awaitable<Result<ImapSession>> imap_connect_and_login(ServerConfig config,
                                                               std::string user,
                                                               model::LoginCredential credential,
                                                               ConnectOptions options) {
    // An unencrypted connection would carry the password in clear: only the local
    // host may be reached that way.
    CO_TRY_VOID(model::check_plaintext_allowed(config));
    const ImapTimings& t = options.timings;

    CO_TRY(auto transport, co_await open_transport(config, options));
    auto conn = std::make_unique<Connection>(std::move(transport), options.limits);
    CO_TRY_VOID(co_await read_greeting(*conn, t.greeting));
    if (config.security == Security::starttls) {
        CO_TRY(auto upgraded, co_await upgrade_with_starttls(*conn, config.host, options));
        conn = std::move(upgraded);
    }
    if (options.always_send_id || needs_id_command(config.host)) co_await send_id(*conn, t.id);
    CO_TRY_VOID(co_await log_in(*conn, user, credential, t.login));
    CO_TRY(auto caps, co_await read_capabilities(*conn, t.capability));
    log::logger("mail_core::imap")
        ->debug("IMAP 登录成功：{}:{}，{} 项能力", config.host, config.port, caps.size());

    ImapSession session;
    session.session = std::move(conn);
    session.capabilities = std::move(caps);
    session.timings = t;
    co_return session;
}

runtime::awaitable<Result<ImapSession>> imap_connect_with_password(ServerConfig config,
                                                                   std::string user,
                                                                   std::string password,
                                                                   ConnectOptions options) {
    // Built as a named value first: g++ 12 mishandles a converted temporary
    // passed to a coroutine inside co_await.
    model::LoginCredential credential = model::Password{std::string(password)};
    auto result = co_await imap_connect_and_login(std::move(config), std::move(user),
                                                  std::move(credential), std::move(options));
    co_return result;
}

}  // namespace mail_core::imap
