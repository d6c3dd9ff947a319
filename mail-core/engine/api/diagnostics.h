// What the diagnostics show of the accounts: their records with every secret
// and server detail taken out by the engine, so that no program reads a password
// or a token to hide it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/account.h"

namespace mail_core::engine {

class Engine;

// What the diagnostics text shows of one account.
struct DiagnosticsAccount {
    std::string email;
    model::AccountStatus status = model::AccountStatus::ok;
    std::optional<std::int64_t> last_sync_at;
    std::optional<std::string> last_error;
    bool operator==(const DiagnosticsAccount&) const = default;
};

// The first character of the part before the first "@", "***@" and the whole
// part after it; "***" without an "@".
std::string mask_address(std::string_view address);

// The account as the diagnostics show it. Its last error is a server's or the
// program's text and may quote what the text must not hold: every e-mail address
// in it is masked, the account's server names and user name and each of
// `secrets` (its password, its token) are replaced by "***".
DiagnosticsAccount diagnostics_account(const model::Account& account,
                                       std::span<const std::string> secrets);

// Every stored account as the diagnostics show it, each with its stored password
// and refresh token taken out; none when the accounts cannot be read. Reads the
// store and the secret store: call it off the interface's thread.
std::vector<DiagnosticsAccount> diagnostics_accounts(Engine& engine);

// The Google access tokens the engine holds for the stored accounts, for a
// program to keep out of the texts it prints (a server may quote what it was
// sent). A store call.
std::vector<std::string> access_tokens_to_redact(Engine& engine);

}  // namespace mail_core::engine
