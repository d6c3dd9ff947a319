#include "smtp/error.h"

#include <algorithm>
#include <cctype>

namespace mail_core::smtp {

namespace {

// ASCII lower-casing finds the same words as full Unicode lower-casing would: no
// character outside ASCII lower-cases to one of the letters of "auth", "timeout" or
// "timed out" standing alone (U+0130 becomes "i" plus a combining dot).
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The server's own words: the reply code and its lines.
std::string server_words(const SmtpError& error) {
    if (error.kind != SmtpErrorKind::reply) return {};
    std::string words = std::to_string(error.code);
    for (const auto& line : error.lines) {
        words += '\n';
        words += line;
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

std::string smtp_error_text(const SmtpError& error) {
    const std::string words = server_words(error);
    const std::string lower = ascii_lower(words);
    // 530 (authentication required), 534 (a stronger or web sign-in wanted), 535
    // (credentials refused) and 454 (temporary authentication failure).
    const bool login_code =
        error.code == 530 || error.code == 534 || error.code == 535 || error.code == 454;
    if (login_code || words.find("535") != std::string::npos ||
        lower.find("auth") != std::string::npos || error.kind == SmtpErrorKind::authentication)
        return smtp_login_failed_text(error.describe());
    if (error.kind == SmtpErrorKind::timeout || lower.find("timed out") != std::string::npos ||
        lower.find("timeout") != std::string::npos)
        return std::string(kTimeoutText);
    return "SMTP 错误：" + error.describe();
}

}  // namespace mail_core::smtp
