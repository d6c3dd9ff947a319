// Mail accounts: the Account and ServerConfig records with their JSON form, and
// the store operations on the accounts table, including the removal of an account
// with every row that belongs to it and the start-up purge of orphaned rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "result.h"
#include "store/json.h"
#include "store/store.h"

namespace mail_core::store {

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

Result<std::string> encode_account(const Account& account);  // or "序列化失败：{}"
Result<Account> decode_account(std::string_view text);       // the reader's error text

// The account with `id`, or none.
Result<std::optional<Account>> load_account(Store& store, std::string_view id);
// Every account, in the order they were first stored.
Result<std::vector<Account>> load_accounts(Store& store);
// Inserts the account or replaces it in place (its position is kept).
Result<void> upsert_account(Store& store, const Account& account);
// Ids of the account's messages, deleted rows included (for removing their
// attachment folders after delete_account_rows).
Result<std::vector<std::string>> list_account_message_ids(Store& store,
                                                          std::string_view account_id);
// Removes the account and all its rows in one transaction: all or nothing.
Result<void> delete_account_rows(Store& store, std::string_view account_id);
// Removes messages, full-text rows, folders, drafts and outbox items whose account
// no longer exists, in one transaction.
Result<void> purge_orphan_rows(Store& store);

}  // namespace mail_core::store

namespace mail_core::store::json {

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

}  // namespace mail_core::store::json
