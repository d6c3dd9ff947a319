// The SMTP transport on libcurl: a transport is configured from an account's
// server settings and credential, used for one operation (sending one message or
// checking a login) and dropped; no connection is reused. The blocking transfer
// runs on the server-call pool (net/server_calls.h), never on the blocking pool
// that store calls share. Nothing is logged here: callers show or store the text.
#pragma once

#include <chrono>
#include <string>

#include "model/account.h"
#include "model/credential.h"
#include "model/outgoing.h"
#include "net/trust_roots.h"
#include "result.h"
#include "runtime/runtime.h"
#include "smtp/error.h"

namespace mail_core::smtp {

using namespace std::chrono_literals;

// Every time limit of the SMTP client, with the real values as defaults.
struct SmtpTimings {
    // Connecting: TCP and TLS (implicit, or after STARTTLS), each on its own.
    std::chrono::milliseconds connect = 60s;
    // Each reply of the exchange, from the greeting on, and a stalled upload of the
    // message. The library counts this one in whole seconds (rounded up).
    std::chrono::milliseconds exchange = 60s;
};

// Settings no account setting reaches: tests pass their CA and short limits.
struct SmtpOptions {
    net::TrustAnchors trust;
    SmtpTimings timings;
};

// A configured transport. It opens no connection until an operation runs.
struct SmtpTransport {
    std::string url;  // smtps:// or smtp://, host, port, EHLO name as the path
    model::Security security = model::Security::tls;
    std::string host;
    std::string user;
    model::LoginCredential credential;
    SmtpOptions options;
};

// The transport for `config` as stored (no default port), or "TLS 参数错误：{}"
// when the host cannot serve as the TLS server name, or the plaintext refusal.
Result<SmtpTransport> build_smtp_transport(const model::ServerConfig& config, std::string user,
                                           model::LoginCredential credential,
                                           SmtpOptions options = {});

// Sends `message` to its envelope's recipients. Errors: those of
// build_smtp_transport, or smtp_error of the failure.
runtime::awaitable<Result<void>> smtp_send(model::ServerConfig config, std::string user,
                                           model::LoginCredential credential,
                                           model::OutgoingMessage message,
                                           SmtpOptions options = {});

// Connects, secures, authenticates and checks the session with NOOP. Errors: those
// of build_smtp_transport, "SMTP 服务器拒绝连接" when NOOP is refused, or
// smtp_error of the failure.
runtime::awaitable<Result<void>> smtp_connect_check(model::ServerConfig config, std::string user,
                                                    model::LoginCredential credential,
                                                    SmtpOptions options = {});

// smtp_connect_check with `password` as a Password credential.
runtime::awaitable<Result<void>> test_smtp_login(model::ServerConfig config, std::string user,
                                                 std::string password, SmtpOptions options = {});

// The EHLO name: the computer's host name, "[127.0.0.1]" when it cannot be read.
std::string ehlo_name();

}  // namespace mail_core::smtp
