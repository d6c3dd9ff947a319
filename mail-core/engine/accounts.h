// Adding accounts: the check of a password account's servers (verify_account),
// storing a new password account with its password (add_password_account), the
// colour of an account, and the steps every new account goes through once it is
// stored (announced, its loop started, woken).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "imap/session.h"
#include "model/json.h"
#include "result.h"
#include "runtime/runtime.h"
#include "smtp/transport.h"
#include "store/accounts.h"

namespace mail_core::engine {

// What the command layer hands over for a new password account, besides the
// password.
struct NewAccount {
    std::string email;         // taken unchanged
    std::string display_name;  // may be empty
    std::string username;      // the login name; may be empty
    model::ServerConfig imap;
    model::ServerConfig smtp;
    bool operator==(const NewAccount&) const = default;
};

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

// One step of the add-account wizard's checklist as it is reported: `step` is
// "imap", "smtp" or "folders", `status` "running", "ok" or "failed"; a failed
// step carries its hint and the failure's text.
struct AccountStep {
    std::string_view step;
    std::string_view status;
    std::optional<std::string_view> hint;
    std::optional<std::string> message;
    bool operator==(const AccountStep&) const = default;
};
using AccountStepReport = std::function<void(const AccountStep&)>;

// The wizard's advice for a failed step, from the failure's kind: "auth" for a
// refused login, "imapOff" when the server says the service is switched off,
// "network" when the server could not be reached, else "other".
std::string_view account_step_hint(const Error& failure);

// The wizard's checklist, each step reported as it runs: the IMAP login, the
// SMTP login (on the IMAP connection's watch) and the folder listing on that
// connection, which is always logged out; a plaintext refusal reports only its
// step's failure (hint "other"). When all three pass the account is added with
// add_password_account, whose failure no step reports.
runtime::awaitable<Result<model::Account>> add_account_in_steps(std::shared_ptr<Engine> engine,
                                                                NewAccount account,
                                                                std::string password,
                                                                AccountStepReport report);

// verify_account with the engine's settings, then a new id, the password into
// the secret store and the record into the store; the account is then announced,
// its loop started (once the engine runs) and woken. When the record cannot be
// stored the password is deleted again. Errors: verify_account's, the secret
// store's or the store's text.
runtime::awaitable<Result<model::Account>> add_password_account(std::shared_ptr<Engine> engine,
                                                                NewAccount account,
                                                                std::string password);

// After a new account was stored: emits Accounts, starts its sync loop when the
// engine has been started (otherwise start-up starts it with all accounts) and
// wakes it, so that its first round begins at once.
void announce_new_account(const std::shared_ptr<Engine>& engine, const std::string& account_id);

// Nothing when no account is named; a named account must be stored: "找不到这个
// 账号，可能已被删除" otherwise.
runtime::awaitable<Result<void>> require_named_account(
    Engine& engine, const std::optional<std::string>& account_id);

// Every stored account, in the order added.
runtime::awaitable<Result<std::vector<model::Account>>> list_accounts(
    std::shared_ptr<Engine> engine);

// Stores the changed account. Its sign-in type cannot change; no server may be
// reached without encryption (except the local host). A password account is
// checked against its servers when a new password comes with the change, or
// with the stored one when the servers or the login name change; a new password
// then replaces the stored one. Announced and woken afterwards. Errors:
// "账号不存在", the two sign-in type refusals, the plaintext refusal,
// "找不到该账号的授权码，请重新添加账号", verify_account's and the store's.
runtime::awaitable<Result<model::Account>> update_account(std::shared_ptr<Engine> engine,
                                                          model::Account account,
                                                          std::optional<std::string> password);

// Switches the account on or off, announced and woken when it changed.
runtime::awaitable<Result<model::Account>> set_account_enabled(std::shared_ptr<Engine> engine,
                                                               std::string account_id,
                                                               bool enabled);

// Deletes the account's rows (messages, folders, drafts, outbox, rules and
// block rules of the account), its attachment files and its secrets, then
// announces the accounts. An id without an account still succeeds.
runtime::awaitable<Result<void>> remove_account(std::shared_ptr<Engine> engine,
                                                std::string account_id);

}  // namespace mail_core::engine

namespace mail_core::model::json {

template <>
struct JsonRecord<engine::NewAccount> {
    static inline const auto fields = std::tuple{
        required("email", &engine::NewAccount::email),
        required("displayName", &engine::NewAccount::display_name),
        required("username", &engine::NewAccount::username),
        required("imap", &engine::NewAccount::imap),
        required("smtp", &engine::NewAccount::smtp),
    };
};

}  // namespace mail_core::model::json
