// Mail accounts: the Account record with its IMAP and SMTP ServerConfig, the
// sign-in type and status, their JSON form, and the rule on unencrypted servers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "model/json.h"
#include "result.h"

namespace mail_core::model {

enum class AuthType { password, oauth2 };
enum class AccountStatus { ok, syncing, error };
enum class Security { tls, starttls, none };

struct ServerConfig {
    std::string host;
    std::uint16_t port = 0;
    Security security = Security::tls;
    bool operator==(const ServerConfig&) const = default;
};

// Never holds the password or a token: the credentials subsystem keeps those.
struct Account {
    std::string id;  // UUID
    std::string email;
    std::string display_name;
    std::string color;  // "#" and six hexadecimal digits for new accounts
    ServerConfig imap;
    ServerConfig smtp;
    std::string username;
    std::string signature;
    AuthType auth_type = AuthType::password;
    AccountStatus status = AccountStatus::ok;
    std::optional<std::string> last_error;
    std::optional<std::int64_t> last_sync_at;  // ms since the epoch
    bool enabled = true;
    bool operator==(const Account&) const = default;
};

// No credential goes to a remote server in the clear: security "none" is for the
// local host only (the three loopback forms, as written).
inline constexpr std::string_view kPlaintextRefusedText =
    "为保护授权码，不允许对非本机服务器使用无加密连接（请选择 SSL/TLS 或 STARTTLS）";

// True for "localhost", "127.0.0.1" and "::1", as written.
bool is_loopback_host(std::string_view host);
// True when the server would be reached without encryption on another host.
bool plaintext_refused(const ServerConfig& server);
// Nothing, or kPlaintextRefusedText when plaintext_refused.
Result<void> check_plaintext_allowed(const ServerConfig& server);

Result<std::string> encode_account(const Account& account);  // or "序列化失败：{}"
Result<Account> decode_account(std::string_view text);       // the reader's error text

}  // namespace mail_core::model

namespace mail_core::model::json {

template <>
struct JsonEnum<AuthType> {
    static constexpr std::array names{std::pair{AuthType::password, std::string_view("password")},
                                      std::pair{AuthType::oauth2, std::string_view("oauth2")}};
};

template <>
struct JsonEnum<AccountStatus> {
    static constexpr std::array names{
        std::pair{AccountStatus::ok, std::string_view("ok")},
        std::pair{AccountStatus::syncing, std::string_view("syncing")},
        std::pair{AccountStatus::error, std::string_view("error")}};
};

template <>
struct JsonEnum<Security> {
    static constexpr std::array names{std::pair{Security::tls, std::string_view("tls")},
                                      std::pair{Security::starttls, std::string_view("starttls")},
                                      std::pair{Security::none, std::string_view("none")}};
};

template <>
struct JsonRecord<ServerConfig> {
    static inline const auto fields = std::tuple{
        required("host", &ServerConfig::host),
        required("port", &ServerConfig::port),
        required("security", &ServerConfig::security),
    };
};

template <>
struct JsonRecord<Account> {
    static inline const auto fields = std::tuple{
        required("id", &Account::id),
        required("email", &Account::email),
        required("displayName", &Account::display_name),
        required("color", &Account::color),
        required("imap", &Account::imap),
        required("smtp", &Account::smtp),
        required("username", &Account::username),
        required("signature", &Account::signature),
        with_default("authType", &Account::auth_type, AuthType::password),
        required("status", &Account::status),
        omittable("lastError", &Account::last_error),
        omittable("lastSyncAt", &Account::last_sync_at),
        with_default("enabled", &Account::enabled, true),
    };
};

}  // namespace mail_core::model::json
