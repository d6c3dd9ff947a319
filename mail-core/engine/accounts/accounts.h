// Adding accounts: the check of a password account's servers (verify_account),
// storing a new password account with its password (add_password_account), the
// colour of an account, and the steps every new account goes through once it is
// stored (announced, its loop started, woken). The operations the programs call
// are declared in engine/api/accounts.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/api/accounts.h"
#include "engine/core/engine.h"
#include "imap/session.h"
#include "model/json.h"
#include "result.h"
#include "runtime/runtime.h"
#include "smtp/transport.h"
#include "store/accounts.h"

namespace mail_core::engine {

// The eight account colours, indexed by account_color's hash.
inline constexpr std::string_view kAccountPalette[] = {
    "#0090ff", "#e5484d", "#30a46c", "#f76b15", "#12a594", "#ffb224", "#0053ce", "#ce2c31",
};

// A colour of the palette that depends on the id only: h = (h * 31 + byte) mod 256
// over the id's bytes, then h mod 8.
std::string account_color(std::string_view account_id);

// The username when it holds anything but white space (taken untrimmed), else
// the e-mail address.
std::string login_name(const NewAccount& account);

// The record of a new password account with `id`: status "syncing", the login
// name as username, the e-mail address when the display name is blank.
model::Account new_password_account(const NewAccount& account, std::string id);

// The connection settings of the server checks that no account setting
// reaches: trust and time limits (the engine's, or a test's).
struct ServerCheckOptions {
    imap::ConnectOptions imap;
    smtp::SmtpOptions smtp;
};

// The engine's trust and IMAP and SMTP time limits.
ServerCheckOptions server_check_options(const Engine& engine);

// Both plaintext checks first (nothing is connected when one refuses), then an
// IMAP login and an SMTP login check with the login name and the password, and
// the IMAP logout. The first failure, unchanged.
runtime::awaitable<Result<void>> verify_account(NewAccount account, std::string password,
                                                ServerCheckOptions options = {});

// The wizard's advice for a failed step, from the failure's kind: "auth" for a
// refused login, "imapOff" when the server says the service is switched off,
// "network" when the server could not be reached, else "other".
std::string_view account_step_hint(const Error& failure);

// After a new account was stored: emits Accounts, starts its sync loop when the
// engine has been started (otherwise start-up starts it with all accounts) and
// wakes it, so that its first round begins at once.
void announce_new_account(const std::shared_ptr<Engine>& engine, const std::string& account_id);

// Nothing when no account is named; a named account must be stored: "找不到这个
// 账号，可能已被删除" otherwise.
runtime::awaitable<Result<void>> require_named_account(
    Engine& engine, const std::optional<std::string>& account_id);

}  // namespace mail_core::engine
