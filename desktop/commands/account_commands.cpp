// The account commands: listing, adding, changing, switching on and off, checking
// and removing mail accounts; the engine does each of them.
#include "commands/handlers.h"
#include "commands/verify_steps.h"
#include "engine/api/accounts.h"

namespace orvanta::commands::handlers {

using mail_core::model::Account;
using mail_core::runtime::awaitable;

// Takes no arguments, so the one failure raised before the engine is asked is the missing state.
awaitable<Result<std::vector<Account>>> list_accounts(CommandCall& call) {
    CO_TRY(auto state, call.state());
    co_return co_await mail_core::engine::list_accounts(state.engine);
}

awaitable<Result<Account>> add_account(CommandCall& call, Arguments<args::NewAccount> in) {
    // The state comes first: with none registered, the command is rejected before its arguments
    // are read.
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // Built while `a` is still whole: the password is moved out of `a` only in the call below, and
    // reaches the engine apart from the account.
    auto account = new_account(a);
    co_return co_await mail_core::engine::add_password_account(state.engine, std::move(account),
                                                               std::move(a.password.value));
}

awaitable<Result<Account>> update_account(CommandCall& call, Arguments<args::UpdateAccount> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // Stays none when no password was given, so the engine can tell that case from an empty
    // password.
    std::optional<std::string> password;
    if (a.password) password = std::move(a.password->value);
    co_return co_await mail_core::engine::update_account(state.engine, std::move(a.account),
                                                         std::move(password));
}

awaitable<Result<Account>> set_account_enabled(CommandCall& call,
                                               Arguments<args::SetAccountEnabled> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // Switching on and switching off share this call, and the reply is the account as the engine
    // returns it.
    co_return co_await mail_core::engine::set_account_enabled(state.engine, std::move(a.account_id),
                                                              a.enabled);
}

awaitable<Result<Null>> test_account(CommandCall& call, Arguments<args::TestAccount> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    mail_core::engine::NewAccount account;
    account.email = std::move(a.email);
    account.username = std::move(a.username);
    account.imap = std::move(a.imap);
    account.smtp = std::move(a.smtp);
    // The engine goes in by reference here, not as a shared pointer. `state` lives in the
    // coroutine frame and keeps the engine alive until the check has finished.
    CO_TRY_VOID(co_await mail_core::engine::verify_new_account(*state.engine, std::move(account),
                                                               std::move(a.password.value)));
    co_return Null{};
}

awaitable<Result<Null>> remove_account(CommandCall& call, Arguments<args::AccountId> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // A failure leaves here with the engine's error, so Null is returned only after the removal
    // has succeeded.
    CO_TRY_VOID(co_await mail_core::engine::remove_account(state.engine, std::move(a.account_id)));
    co_return Null{};
}

}  // namespace orvanta::commands::handlers
