// An authenticated IMAP connection (ImapSession) and the opening sequence that
// produces it: TCP, TLS or STARTTLS, greeting, ID, LOGIN or XOAUTH2, CAPABILITY.
// Every step has its own time limit; every failure is a user-facing text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <variant>

#include "imap/connection.h"
#include "model/account.h"
#include "model/credential.h"
#include "net/trust_roots.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::imap {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

// Host, port and security of a mail server: the account record's own types.
using model::Security;
using model::ServerConfig;

// Every time limit of the IMAP client, with the real values as defaults.
struct ImapTimings {
    Duration connect = 25s;  // name resolution and all connection attempts
    Duration tls = 25s;      // TLS handshake
    Duration greeting = 25s;
    Duration starttls = 25s;
    Duration id = 25s;
    Duration login = 25s;
    Duration capability = 25s;
    Duration command = 60s;  // sending a command; a single-answer command's whole exchange
    Duration answers = 60s;  // the whole answer of a command with many responses
    Duration header_answers = 180s;
    Duration message_send = 180s;  // whole-message and part fetches
    Duration message_answers = 180s;
    Duration append = 180s;
    Duration idle_start = 60s;
    Duration idle_end = 60s;
    Duration logout = 60s;
};

// Settings of a connection that no account setting reaches: tests pass their
// own trust anchors and scaled-down time limits here.
struct ConnectOptions {
    net::TrustAnchors trust;
    ImapTimings timings;
    CodecLimits limits;
    // Sends the ID command whatever the host (tests of the ID step on loopback).
    bool always_send_id = false;
};

struct ImapSession {
    // The protocol session; empty once handed away by logout or lost by a failed IDLE.
    std::unique_ptr<Connection> session;
    // The capabilities announced after login, upper-cased.
    std::set<std::string> capabilities;
    ImapTimings timings;
};

inline constexpr std::string_view kTimeoutText = "服务器响应超时，网络可能已断开，请稍后重试";

// "服务器响应超时，网络可能已断开，请稍后重试", kind `timeout`.
Error response_timeout_error();
// "IMAP 错误：{}" with the cause's text; its kind and response code are the
// cause's (a broken connection stays `connection_lost`), the kind `protocol`
// for a cause of no kind (a plain text).
Error imap_error(const Error& cause);

// "IMAP 错误：" and kUnsafeArgumentText, kind `protocol`: a command argument
// that could change what the command does was refused before sending.
Error unsafe_argument_error();

// The protocol session, or "IMAP 连接已关闭" (kind `connection_lost`) when it is
// gone or its stream broke.
Result<Connection*> open_session_or_error(ImapSession& session);

// Whether `error`, met on `session`, means the connection is gone: the session
// is closed or broken, or the error is a time-out or a lost connection. Going on
// with that session would fail every later command the same way.
bool connection_lost(const ImapSession& session, const Error& error);

// True when any recorded capability contains `name` upper-cased.
bool has_capability(const ImapSession& session, std::string_view name);

// Whether the host belongs to a provider that insists on the ID command.
bool needs_id_command(std::string_view host);

// The TLS client handshake over `transport` with the host as server name.
runtime::awaitable<Result<void>> tls_connect(const std::string& host, net::Transport& transport,
                                             const ConnectOptions& options);

runtime::awaitable<Result<ImapSession>> imap_connect_and_login(ServerConfig config,
                                                               std::string user,
                                                               model::LoginCredential credential,
                                                               ConnectOptions options = {});

runtime::awaitable<Result<ImapSession>> imap_connect_with_password(ServerConfig config,
                                                                   std::string user,
                                                                   std::string password,
                                                                   ConnectOptions options = {});

// The SASL XOAUTH2 initial response, base64-encoded.
std::string xoauth2_response(std::string_view user, std::string_view token);

}  // namespace mail_core::imap
