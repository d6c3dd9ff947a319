#include "smtp/error.h"

#include "net/server_words.h"
#include "text/case.h"

namespace mail_core::smtp {

namespace {

// The server's own words: the lines of its reply.
std::string server_words(const SmtpError& error) {
    if (error.kind != SmtpErrorKind::reply) return {};
    std::string words;
    for (const auto& line : error.lines) {
        words += line;
        words += '\n';
    }
    return words;
}

}  // namespace

std::string SmtpError::describe() const {
    if (kind != SmtpErrorKind::reply) return detail;
    std::string text = code >= 500 ? "permanent error (" : "transient error (";
    text += std::to_string(code);
    text += ")";
    std::string joined;
    for (const auto& line : lines) {
        if (line.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    if (!joined.empty()) text += ": " + joined;
    return text;
}

std::string smtp_login_failed_text(std::string_view cause) {
    return "SMTP 登录失败：请确认使用的是授权码而不是登录密码（" + std::string(cause) + "）";
}

Error smtp_error(const SmtpError& error, const net::LoginSecrets& secrets) {
    SmtpError shown = error;
    for (auto& line : shown.lines) line = net::scrub_server_line(std::move(line), secrets);
    shown.detail = net::scrub_server_line(std::move(shown.detail), secrets);
    // ASCII lower-casing finds the same words as full Unicode lower-casing would:
    // no character outside ASCII lower-cases to one of the letters of "auth",
    // "timeout" or "timed out" standing alone (U+0130 becomes "i" and a combining dot).
    const std::string words = server_words(error);
    const std::string lower = text::ascii_lower(words);
    // 530 (authentication required), 534 (a stronger or web sign-in wanted), 535
    // (credentials refused) and 454 (temporary authentication failure).
    const bool login_code =
        error.code == 530 || error.code == 534 || error.code == 535 || error.code == 454;
    if (login_code || lower.find("auth") != std::string::npos ||
        error.kind == SmtpErrorKind::authentication)
        return Error(ErrorKind::login, smtp_login_failed_text(shown.describe()));
    if (error.kind == SmtpErrorKind::timeout || lower.find("timed out") != std::string::npos ||
        lower.find("timeout") != std::string::npos)
        return Error(ErrorKind::timeout, std::string(kTimeoutText));
    ErrorKind kind = ErrorKind::other;
    if (error.kind == SmtpErrorKind::connection) {
        kind = ErrorKind::unreachable;
    } else if (error.kind == SmtpErrorKind::reply) {
        kind = net::server_says_service_disabled(words, /*about_imap=*/false)
                   ? ErrorKind::service_disabled
                   : ErrorKind::protocol;
    }
    return Error(kind, "SMTP 错误：" + shown.describe());
}

}  // namespace mail_core::smtp
