// SecretStore: where account passwords ("pw:{id}") and Google refresh tokens
// ("rt:{id}") live, never in mail.db. One shared instance serves the whole program
// from any thread; every operation blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace mail_core::credentials {

class SecretStore {
  public:
    virtual ~SecretStore() = default;

    virtual Result<std::optional<std::string>> get_password(const std::string& account_id) = 0;
    virtual Result<void> set_password(const std::string& account_id,
                                      const std::string& password) = 0;
    virtual Result<void> delete_password(const std::string& account_id) = 0;
    virtual Result<std::optional<std::string>> get_refresh_token(const std::string& account_id) = 0;
    virtual Result<void> set_refresh_token(const std::string& account_id,
                                           const std::string& token) = 0;
    virtual Result<void> delete_refresh_token(const std::string& account_id) = 0;
};

// The two kinds of secret, by the prefix of their names.
inline constexpr std::string_view kPasswordPrefix = "pw";
inline constexpr std::string_view kRefreshTokenPrefix = "rt";

// "pw:{id}" or "rt:{id}".
inline std::string secret_name(std::string_view prefix, std::string_view account_id) {
    std::string name(prefix);
    name.push_back(':');
    name.append(account_id);
    return name;
}

}  // namespace mail_core::credentials
