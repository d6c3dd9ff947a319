// The account commands: listing, adding, changing, switching on and off, checking
// and removing mail accounts. Checking and adding belong to the engine; these
// commands decide when a check runs, when a password reaches the secret store and
// what one removal deletes.
#include <filesystem>

#include "commands/handlers.h"
#include "commands/verify_steps.h"
#include "engine/accounts.h"
#include "engine/blocking.h"
#include "engine/errors.h"
#include "engine/store_fetched.h"
#include "engine/wakeups.h"
#include "store/accounts.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace engine_ns = mail_core::engine;
using mail_core::engine::run_store_call;
using mail_core::runtime::awaitable;
using mail_core::store::Account;
using mail_core::store::AuthType;
using mail_core::store::ServerConfig;

namespace {

// The six values of a password account the interface sends for adding or checking.
struct AccountArgs {
    engine_ns::NewAccount account;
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

engine_ns::NewAccount servers_of(const Account& a) {
    return {a.email, a.display_name, a.username, a.imap, a.smtp};
}

// Whether the change reaches a different server or logs in under another name,
// so that the stored password has to be checked against it again.
bool login_changed(const Account& stored, const Account& sent) {
    return stored.imap != sent.imap || stored.smtp != sent.smtp ||
           engine_ns::login_name(servers_of(stored)) != engine_ns::login_name(servers_of(sent));
}

}  // namespace

awaitable<Result<Json>> list_accounts(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto& store = *state->engine->store;
    auto accounts = co_await run_store_call([&] { return mail_core::store::load_accounts(store); });
    if (!accounts) co_return fail(accounts.error());
    co_return json::to_json(*accounts);
}

awaitable<Result<Json>> add_account(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto args = read_account_args(call, true);
    if (!args) co_return fail(args.error());
    auto added = co_await engine_ns::add_password_account(state->engine, std::move(args->account),
                                                          std::move(args->password));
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
    auto& engine = state->engine;

    auto stored = co_await run_store_call(
        [&] { return mail_core::store::load_account(*engine->store, sent->id); });
    if (!stored) co_return fail(stored.error());
    if (!*stored) co_return fail(engine_ns::not_found(engine_ns::kAccountMissingText));
    const Account& before = **stored;
    if (before.auth_type != sent->auth_type) {
        co_return fail(before.auth_type == AuthType::oauth2
                           ? "Gmail 账号不能改为授权码登录，请删除后重新添加"
                           : "这个账号不能改为一键授权，请删除后重新添加");
    }
    // No credential goes to a remote server in the clear, whether or not a new
    // password comes with the change.
    for (const auto* server : {&sent->imap, &sent->smtp}) {
        if (auto allowed = mail_core::model::check_plaintext_allowed(*server); !allowed)
            co_return fail(allowed.error());
    }

    if (sent->auth_type == AuthType::password) {
        std::optional<std::string> check_with = *password;
        if (!check_with && login_changed(before, *sent)) {
            // New servers or a new login name are checked with the stored password.
            auto kept =
                co_await run_store_call([&] { return engine->secrets->get_password(sent->id); });
            if (!kept) co_return fail(kept.error());
            if (!*kept) co_return fail("找不到该账号的授权码，请重新添加账号");
            check_with = std::move(**kept);
        }
        if (check_with) {
            auto verified = co_await engine_ns::verify_account(
                servers_of(*sent), *check_with, engine_ns::server_check_options(*engine));
            if (!verified) co_return fail(verified.error());
        }
        if (*password) {
            auto set = co_await run_store_call(
                [&] { return engine->secrets->set_password(sent->id, **password); });
            if (!set) co_return fail(set.error());
        }
    }

    auto saved = co_await run_store_call(
        [&] { return mail_core::store::upsert_account(*engine->store, *sent); });
    if (!saved) co_return fail(saved.error());
    engine_ns::emit_accounts_changed(*engine);
    engine_ns::account_wakeup(*engine, sent->id).notify();
    co_return json::to_json(*sent);
}

awaitable<Result<Json>> set_account_enabled(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("accountId");
    if (!id) co_return fail(id.error());
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) co_return fail(enabled.error());
    auto& engine = state->engine;
    auto stored = co_await run_store_call(
        [&] { return mail_core::store::load_account(*engine->store, *id); });
    if (!stored) co_return fail(stored.error());
    if (!*stored) co_return fail(engine_ns::not_found(engine_ns::kAccountMissingText));
    Account account = std::move(**stored);
    if (account.enabled == *enabled) co_return json::to_json(account);
    account.enabled = *enabled;
    auto saved = co_await run_store_call(
        [&] { return mail_core::store::upsert_account(*engine->store, account); });
    if (!saved) co_return fail(saved.error());
    engine_ns::emit_accounts_changed(*engine);
    engine_ns::account_wakeup(*engine, account.id).notify();
    co_return json::to_json(account);
}

awaitable<Result<Json>> test_account(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto args = read_account_args(call, false);
    if (!args) co_return fail(args.error());
    auto verified =
        co_await engine_ns::verify_account(std::move(args->account), std::move(args->password),
                                           engine_ns::server_check_options(*state->engine));
    if (!verified) co_return fail(verified.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> remove_account(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("accountId");
    if (!id) co_return fail(id.error());
    auto& engine = state->engine;
    auto ids = co_await run_store_call(
        [&] { return mail_core::store::list_account_message_ids(*engine->store, *id); });
    if (!ids) co_return fail(ids.error());
    auto deleted = co_await run_store_call(
        [&] { return mail_core::store::delete_account_rows(*engine->store, *id); });
    if (!deleted) co_return fail(deleted.error());
    co_await run_store_call([&] {
        for (const auto& message_id : *ids) {
            std::error_code ec;
            std::filesystem::remove_all(engine_ns::message_attachment_dir(*engine, message_id), ec);
        }
        (void)engine->secrets->delete_password(*id);
        (void)engine->secrets->delete_refresh_token(*id);
        return 0;
    });
    engine->access_tokens.erase(*id);
    engine_ns::emit_accounts_changed(*engine);
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
