// SMTP failures as data (what went wrong, the server's reply code and lines) and
// the one rule that turns any of them, from a send or a login check, into the
// text the user sees.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/login_secrets.h"
#include "result.h"

namespace mail_core::smtp {

enum class SmtpErrorKind {
    reply,           // the server refused a step: `code` and `lines` hold its reply
    authentication,  // no usable mechanism, or no AUTH offered at all: nothing was sent
    timeout,         // connecting or a step of the exchange ran out of time
    tls,             // TLS could not be set up (handshake, certificate, STARTTLS missing)
    connection,      // the connection could not be made, or was lost
    other,           // anything else the library reported
};

struct SmtpError {
    SmtpErrorKind kind = SmtpErrorKind::other;
    int code = 0;                    // the reply code of `reply`, else 0
    std::vector<std::string> lines;  // the server's reply lines (text after the code)
    std::string detail;              // a description of a failure without a reply

    // The error as one text: "permanent error (550): …" or "transient error (451): …"
    // for a refusal, otherwise the description, as they are.
    std::string describe() const;
};

inline constexpr std::string_view kNoMechanismText =
    "No compatible authentication mechanism was found";
inline constexpr std::string_view kTimeoutText =
    "发送超时，邮件可能已经发出。请先到「已发送」确认，再决定是否重试";
inline constexpr std::string_view kConnectionRefusedText = "SMTP 服务器拒绝连接";

// The error the user sees for `error`, the first match winning:
// 1. a login failure (kind `login`): reply code 530, 534, 535 or 454, "auth" in
//    the server's lines in any case, or the kind `authentication`:
//    "SMTP 登录失败：请确认使用的是授权码而不是登录密码（{}）";
// 2. a time-out (kind `timeout`): the kind `timeout`, or "timed out"/"timeout" in
//    the server's lines: the fixed sending time-out text;
// 3. otherwise "SMTP 错误：{}": kind `unreachable` when no connection could be
//    made, `service_disabled` when the server's lines say the service is off,
//    `protocol` for another refusal.
// {} is `describe()` with the server's lines and the description passed through
// net::scrub_server_line with `secrets` (a server may quote the AUTH line it was
// sent); the rules read the lines as the server sent them. The library's own
// descriptions never decide: a host name or a certificate fault that happens to
// contain "auth" is not a login failure, and neither is a reply that holds 535
// only inside a longer number (a size).
Error smtp_error(const SmtpError& error, const net::LoginSecrets& secrets = {});

// "SMTP 登录失败：请确认使用的是授权码而不是登录密码（{}）".
std::string smtp_login_failed_text(std::string_view cause);

}  // namespace mail_core::smtp
