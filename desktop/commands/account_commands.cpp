// The account commands: listing, adding, changing, switching on and off, checking
// and removing mail accounts; the engine does each of them.
#include "commands/handlers.h"
#include "commands/verify_steps.h"
#include "engine/api/accounts.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
using mail_core::model::Account;
using mail_core::model::ServerConfig;
using mail_core::runtime::awaitable;

namespace {

// The six values of a password account the interface sends for adding or checking.
struct AccountArgs {
    mail_core::engine::NewAccount account;
    std::string password;
};

Result<AccountArgs> read_account_args(CommandCall& call, bool with_display_name) {
    AccountArgs out;
    auto email = call.arg<std::string>("email");
    if (!email) return fail(email.error());
    out.account.email = std::move(*email);
    if (with_display_name) {
        auto display = call.arg<std::string>("displayName");
        if (!display) return fail(display.error());
        out.account.display_name = std::move(*display);
    }
    auto username = call.arg<std::string>("username");
    if (!username) return fail(username.error());
    out.account.username = std::move(*username);
    auto password = secret_arg(call, "password");
    if (!password) return fail(password.error());
    out.password = std::move(*password);
    auto imap = call.arg<ServerConfig>("imap");
    if (!imap) return fail(imap.error());
    out.account.imap = std::move(*imap);
    auto smtp = call.arg<ServerConfig>("smtp");
    if (!smtp) return fail(smtp.error());
    out.account.smtp = std::move(*smtp);
    return out;
}

}  // namespace

awaitable<Result<Json>> list_accounts(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto accounts = co_await mail_core::engine::list_accounts(state->engine);
    if (!accounts) co_return fail(accounts.error());
    co_return json::to_json(*accounts);
}

awaitable<Result<Json>> add_account(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto args = read_account_args(call, true);
    if (!args) co_return fail(args.error());
    auto added = co_await mail_core::engine::add_password_account(
        state->engine, std::move(args->account), std::move(args->password));
    if (!added) co_return fail(added.error());
    co_return json::to_json(*added);
}

awaitable<Result<Json>> update_account(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto sent = call.arg<Account>("account");
    if (!sent) co_return fail(sent.error());
    auto password = optional_secret_arg(call, "password");
    if (!password) co_return fail(password.error());
    auto saved = co_await mail_core::engine::update_account(state->engine, std::move(*sent),
                                                            std::move(*password));
    if (!saved) co_return fail(saved.error());
    co_return json::to_json(*saved);
}

awaitable<Result<Json>> set_account_enabled(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("accountId");
    if (!id) co_return fail(id.error());
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) co_return fail(enabled.error());
    auto account =
        co_await mail_core::engine::set_account_enabled(state->engine, std::move(*id), *enabled);
    if (!account) co_return fail(account.error());
    co_return json::to_json(*account);
}

awaitable<Result<Json>> test_account(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto args = read_account_args(call, false);
    if (!args) co_return fail(args.error());
    auto verified = co_await mail_core::engine::verify_new_account(
        *state->engine, std::move(args->account), std::move(args->password));
    if (!verified) co_return fail(verified.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> remove_account(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("accountId");
    if (!id) co_return fail(id.error());
    auto removed = co_await mail_core::engine::remove_account(state->engine, std::move(*id));
    if (!removed) co_return fail(removed.error());
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
