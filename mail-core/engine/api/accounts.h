// Accounts: adding a password account (checked against its servers first, or
// step by step for the wizard), the Google sign-in, the stored accounts, and
// changing, switching off and removing an account.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/account.h"
#include "model/json.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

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

// The servers' checks of verify_account (accounts.h) with the engine's trust and
// IMAP and SMTP time limits: both plaintext checks first, then an IMAP login and
// an SMTP login check with the login name and the password, and the IMAP logout.
// The first failure, unchanged.
runtime::awaitable<Result<void>> verify_new_account(const Engine& engine, NewAccount account,
                                                    std::string password);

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

// Every stored account, in the order added: load_accounts_now on the runtime's
// blocking pool, so the window's event loop never waits for the store's lock.
runtime::awaitable<Result<std::vector<model::Account>>> list_accounts(
    std::shared_ptr<Engine> engine);

// The same read on the caller's thread, for the tool's checks of access, which
// run before any task and return plain results. A store call.
Result<std::vector<model::Account>> load_accounts_now(Engine& engine);

// The stored account with `account_id`, or none. A store call.
Result<std::optional<model::Account>> load_account_now(Engine& engine, std::string_view account_id);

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

// Opens an address in the user's default browser; nothing or an error text.
using OpenAddress = std::function<Result<void>(const std::string& address)>;

// Whether a Google client is configured (oauth.json or the build's).
bool google_sign_in_configured(const Engine& engine);

// The Google sign-in as the programs start it: "需要配置 Google Client ID"
// without a configured client, then the claim of the one sign-in (its refusal
// unchanged), a cancel left over from an earlier sign-in discarded, the whole
// sign-in (run_google_oauth of google_sign_in.h), and OAuth "done" or "failed"
// with the failure's text emitted at its end.
runtime::awaitable<Result<model::Account>> sign_in_with_google(std::shared_ptr<Engine> engine,
                                                               OpenAddress open_address);

// Cancels the running Google sign-in; nothing when none runs.
void cancel_google_sign_in(Engine& engine);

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
