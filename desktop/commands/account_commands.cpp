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
    auto email = TRY(call.arg<std::string>("email"));
    out.account.email = std::move(email);
    if (with_display_name) {
        auto display = TRY(call.arg<std::string>("displayName"));
        out.account.display_name = std::move(display);
    }
    auto username = TRY(call.arg<std::string>("username"));
    out.account.username = std::move(username);
    auto password = TRY(secret_arg(call, "password"));
    out.password = std::move(password);
    auto imap = TRY(call.arg<ServerConfig>("imap"));
    out.account.imap = std::move(imap);
    auto smtp = TRY(call.arg<ServerConfig>("smtp"));
    out.account.smtp = std::move(smtp);
    return out;
}

}  // namespace

awaitable<Result<Json>> list_accounts(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto accounts, co_await mail_core::engine::list_accounts(state.engine));
    co_return json::to_json(accounts);
}

awaitable<Result<Json>> add_account(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto args, read_account_args(call, true));
    CO_TRY(auto added, co_await mail_core::engine::add_password_account(
                           state.engine, std::move(args.account), std::move(args.password)));
    co_return json::to_json(added);
}

awaitable<Result<Json>> update_account(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto sent, call.arg<Account>("account"));
    CO_TRY(auto password, optional_secret_arg(call, "password"));
    CO_TRY(auto saved, co_await mail_core::engine::update_account(state.engine, std::move(sent),
                                                                  std::move(password)));
    co_return json::to_json(saved);
}

awaitable<Result<Json>> set_account_enabled(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("accountId"));
    CO_TRY(auto enabled, call.arg<bool>("enabled"));
    CO_TRY(auto account,
           co_await mail_core::engine::set_account_enabled(state.engine, std::move(id), enabled));
    co_return json::to_json(account);
}

awaitable<Result<Json>> test_account(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto args, read_account_args(call, false));
    CO_TRY_VOID(co_await mail_core::engine::verify_new_account(
        *state.engine, std::move(args.account), std::move(args.password)));
    co_return Json(nullptr);
}

awaitable<Result<Json>> remove_account(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("accountId"));
    CO_TRY_VOID(co_await mail_core::engine::remove_account(state.engine, std::move(id)));
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
