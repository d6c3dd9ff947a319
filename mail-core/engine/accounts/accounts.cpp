// Verifying and adding password accounts. The two server checks run one after
// the other in the calling task; the secret store and the store are each used
// for one call on the blocking pool.
#include "engine/accounts/accounts.h"

#include <chrono>
#include <filesystem>
#include <iterator>

#include "engine/core/blocking.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "engine/core/startup.h"
#include "engine/core/store_fetched.h"
#include "engine/core/wakeups.h"
#include "imap/commands.h"
#include "imap/mailboxes.h"
#include "model/uuid.h"
#include "text/case.h"

namespace mail_core::engine {

namespace {

bool is_blank(std::string_view s) {
    return text::trim_unicode_white_space(s).empty();
}

}  // namespace

std::string account_color(std::string_view account_id) {
    std::uint8_t h = 0;
    for (unsigned char b : account_id) h = static_cast<std::uint8_t>(h * 31 + b);
    return std::string(kAccountPalette[h % std::size(kAccountPalette)]);
}

std::string login_name(const NewAccount& account) {
    return is_blank(account.username) ? account.email : account.username;
}

model::Account new_password_account(const NewAccount& account, std::string id) {
    model::Account a;
    a.color = account_color(id);
    a.id = std::move(id);
    a.email = account.email;
    a.display_name = is_blank(account.display_name) ? account.email : account.display_name;
    a.imap = account.imap;
    a.smtp = account.smtp;
    a.username = login_name(account);
    a.auth_type = model::AuthType::password;
    a.status = model::AccountStatus::syncing;
    a.enabled = true;
    return a;
}

ServerCheckOptions server_check_options(const Engine& engine) {
    ServerCheckOptions o;
    o.imap.trust = engine.trust;
    o.imap.timings = engine.timings.imap;
    const auto step =
        std::chrono::duration_cast<std::chrono::milliseconds>(engine.timings.smtp_step);
    o.smtp.trust = engine.trust;
    o.smtp.timings.connect = step;
    o.smtp.timings.exchange = step;
    return o;
}

std::string_view account_step_hint(const Error& failure) {
    switch (failure.kind) {
        case ErrorKind::login:
            return "auth";
        case ErrorKind::service_disabled:
            return "imapOff";
        case ErrorKind::unreachable:
            return "network";
        default:
            return "other";
    }
}

namespace {

// Reports the wizard's steps, when there is a report to give them to.
struct StepReporter {
    const AccountStepReport* report = nullptr;
    void operator()(std::string_view step, std::string_view status) const {
        if (report) (*report)(AccountStep{step, status, std::nullopt, std::nullopt});
    }
    // The failed step, with its hint; the failure itself goes on unchanged.
    void failed(std::string_view step, const Error& error, std::string_view hint) const {
        if (report) (*report)(AccountStep{step, "failed", hint, error.text});
    }
};

// A step that failed on the open IMAP connection, reported once it is logged out.
struct StepFailure {
    std::string_view step;
    Error error;
};

// The SMTP login and (with `list_folders`) the folder listing, while the IMAP
// connection of the first step stays open.
runtime::awaitable<std::optional<StepFailure>> later_steps(
    const NewAccount& account, const std::string& user, const std::string& password,
    const ServerCheckOptions& options, const StepReporter& announce, imap::ImapSession& session,
    bool list_folders) {
    announce("smtp", "running");
    auto smtp = co_await smtp::test_smtp_login(account.smtp, user, password, options.smtp);
    if (!smtp) co_return StepFailure{"smtp", std::move(smtp.error())};
    announce("smtp", "ok");
    if (!list_folders) co_return std::nullopt;
    announce("folders", "running");
    // The folders only prove that listing works: nothing is stored or counted.
    auto listed = co_await imap::list_mailboxes(session);
    if (!listed) co_return StepFailure{"folders", std::move(listed.error())};
    co_return std::nullopt;
}

// The server checks of a new account, in the wizard's order: the IMAP login, the
// SMTP login, then (with `list_folders`) the folder listing on the IMAP
// connection, which is logged out whatever happens after the login. With a
// report each step is announced; without one both plaintext refusals come first,
// before anything is connected.
runtime::awaitable<Result<void>> check_servers(const NewAccount& account,
                                               const std::string& password,
                                               const ServerCheckOptions& options,
                                               const AccountStepReport* report, bool list_folders) {
    const StepReporter announce{report};
    if (!report) {
        for (const auto* server : {&account.imap, &account.smtp})
            if (auto allowed = model::check_plaintext_allowed(*server); !allowed) co_return allowed;
    }
    const std::string user = login_name(account);

    if (auto allowed = model::check_plaintext_allowed(account.imap); !allowed) {
        announce.failed("imap", allowed.error(), "other");
        co_return allowed;
    }
    announce("imap", "running");
    auto session =
        co_await imap::imap_connect_with_password(account.imap, user, password, options.imap);
    if (!session) {
        announce.failed("imap", session.error(), account_step_hint(session.error()));
        co_return fail(std::move(session.error()));
    }
    announce("imap", "ok");

    if (auto allowed = model::check_plaintext_allowed(account.smtp); !allowed) {
        announce.failed("smtp", allowed.error(), "other");
        co_await imap::imap_logout(std::move(*session));
        co_return allowed;
    }
    auto failure =
        co_await later_steps(account, user, password, options, announce, *session, list_folders);
    co_await imap::imap_logout(std::move(*session));
    if (failure) {
        announce.failed(failure->step, failure->error, account_step_hint(failure->error));
        co_return fail(std::move(failure->error));
    }
    if (list_folders) announce("folders", "ok");
    co_return Result<void>{};
}

}  // namespace

runtime::awaitable<Result<void>> verify_account(NewAccount account, std::string password,
                                                ServerCheckOptions options) {
    co_return co_await check_servers(account, password, options, nullptr, false);
}

runtime::awaitable<Result<model::Account>> add_account_in_steps(std::shared_ptr<Engine> engine,
                                                                NewAccount account,
                                                                std::string password,
                                                                AccountStepReport report) {
    CO_TRY_VOID(
        co_await check_servers(account, password, server_check_options(*engine), &report, true));
    co_return co_await add_password_account(std::move(engine), std::move(account),
                                            std::move(password));
}

runtime::awaitable<Result<model::Account>> add_password_account(std::shared_ptr<Engine> engine,
                                                                NewAccount account,
                                                                std::string password) {
    CO_TRY_VOID(co_await verify_account(account, password, server_check_options(*engine)));

    model::Account stored = new_password_account(account, model::new_uuid());
    auto& secrets = *engine->secrets;
    auto& db = *engine->store;
    CO_TRY_VOID(co_await run_store_call([&] { return secrets.set_password(stored.id, password); }));

    auto upserted = co_await run_store_call([&] { return store::upsert_account(db, stored); });
    if (!upserted) {
        // No account uses that id: its password must not stay behind. The
        // store's text is what the user needs to see, whatever the deletion gives:
        // a password left under a fresh id that no account has is never read, and
        // the add fails either way, so nothing is reported as done.
        (void)co_await run_store_call([&] { return secrets.delete_password(stored.id); });
        co_return fail(std::move(upserted.error()));
    }

    // The account list is read from the store for the Accounts event.
    co_await run_store_call([&] { announce_new_account(engine, stored.id); });
    co_return stored;
}

void announce_new_account(const std::shared_ptr<Engine>& engine, const std::string& account_id) {
    emit_accounts_changed(*engine);
    if (engine->started.load()) spawn_account_loop(engine, account_id);
    account_wakeup(*engine, account_id).notify();
}

namespace {

NewAccount servers_of(const model::Account& a) {
    return {a.email, a.display_name, a.username, a.imap, a.smtp};
}

// Whether the change reaches a different server or logs in under another name,
// so that the stored password has to be checked against it again.
bool login_changed(const model::Account& stored, const model::Account& sent) {
    return stored.imap != sent.imap || stored.smtp != sent.smtp ||
           login_name(servers_of(stored)) != login_name(servers_of(sent));
}

void announce_changed_account(Engine& engine, const std::string& account_id) {
    emit_accounts_changed(engine);
    account_wakeup(engine, account_id).notify();
}

}  // namespace

runtime::awaitable<Result<void>> require_named_account(
    Engine& engine, const std::optional<std::string>& account_id) {
    if (!account_id) co_return Result<void>{};
    CO_TRY(auto account, co_await run_store_call(
                             [&] { return store::load_account(*engine.store, *account_id); }));
    if (!account) co_return fail(not_found(kAccountGoneText));
    co_return Result<void>{};
}

runtime::awaitable<Result<std::vector<model::Account>>> list_accounts(
    std::shared_ptr<Engine> engine) {
    co_return co_await run_store_call([&] { return load_accounts_now(*engine); });
}

Result<std::vector<model::Account>> load_accounts_now(Engine& engine) {
    return store::load_accounts(*engine.store);
}

Result<std::optional<model::Account>> load_account_now(Engine& engine,
                                                       std::string_view account_id) {
    return store::load_account(*engine.store, account_id);
}

runtime::awaitable<Result<void>> verify_new_account(const Engine& engine, NewAccount account,
                                                    std::string password) {
    // Not a coroutine: the options are copied out of the engine now and the check
    // holds no reference to it.
    return verify_account(std::move(account), std::move(password), server_check_options(engine));
}

runtime::awaitable<Result<model::Account>> update_account(std::shared_ptr<Engine> engine,
                                                          model::Account sent,
                                                          std::optional<std::string> password) {
    auto& db = *engine->store;
    CO_TRY(auto stored, co_await run_store_call([&] { return store::load_account(db, sent.id); }));
    if (!stored) co_return fail(not_found(kAccountMissingText));
    const model::Account& before = *stored;
    if (before.auth_type != sent.auth_type) {
        co_return fail(ErrorKind::other, before.auth_type == model::AuthType::oauth2
                                             ? "Gmail 账号不能改为授权码登录，请删除后重新添加"
                                             : "这个账号不能改为一键授权，请删除后重新添加");
    }
    // No credential goes to a remote server in the clear, whether or not a new
    // password comes with the change.
    for (const auto* server : {&sent.imap, &sent.smtp}) {
        CO_TRY_VOID(model::check_plaintext_allowed(*server));
    }

    if (sent.auth_type == model::AuthType::password) {
        std::optional<std::string> check_with = password;
        if (!check_with && login_changed(before, sent)) {
            // New servers or a new login name are checked with the stored password.
            CO_TRY(auto kept,
                   co_await run_store_call([&] { return engine->secrets->get_password(sent.id); }));
            if (!kept) co_return fail(ErrorKind::not_found, std::string(kNoPasswordText));
            check_with = std::move(*kept);
        }
        if (check_with) {
            CO_TRY_VOID(co_await verify_account(servers_of(sent), *check_with,
                                                server_check_options(*engine)));
        }
        if (password) {
            CO_TRY_VOID(co_await run_store_call(
                [&] { return engine->secrets->set_password(sent.id, *password); }));
        }
    }

    CO_TRY_VOID(co_await run_store_call([&] { return store::upsert_account(db, sent); }));
    co_await run_store_call([&] { announce_changed_account(*engine, sent.id); });
    co_return sent;
}

runtime::awaitable<Result<model::Account>> set_account_enabled(std::shared_ptr<Engine> engine,
                                                               std::string account_id,
                                                               bool enabled) {
    auto& db = *engine->store;
    CO_TRY(auto stored,
           co_await run_store_call([&] { return store::load_account(db, account_id); }));
    if (!stored) co_return fail(not_found(kAccountMissingText));
    model::Account account = std::move(*stored);
    if (account.enabled == enabled) co_return account;
    account.enabled = enabled;
    CO_TRY_VOID(co_await run_store_call([&] { return store::upsert_account(db, account); }));
    co_await run_store_call([&] { announce_changed_account(*engine, account.id); });
    co_return account;
}

runtime::awaitable<Result<void>> remove_account(std::shared_ptr<Engine> engine,
                                                std::string account_id) {
    auto& db = *engine->store;
    CO_TRY(auto ids, co_await run_store_call(
                         [&] { return store::list_account_message_ids(db, account_id); }));
    CO_TRY_VOID(
        co_await run_store_call([&] { return store::delete_account_rows(db, account_id); }));
    co_await run_store_call([&] {
        // The account is gone: what is left of its files and secrets is cleaned up
        // as far as it goes, and a failure only leaves data nothing reads again.
        for (const auto& message_id : ids) {
            std::error_code ec;
            if (auto dir = message_attachment_dir(*engine, message_id))
                std::filesystem::remove_all(*dir, ec);
        }
        if (auto r = engine->secrets->delete_password(account_id); !r)
            engine_log()->warn("删除账号的授权码失败：{}", r.error());
        if (auto r = engine->secrets->delete_refresh_token(account_id); !r)
            engine_log()->warn("删除账号的 Google 授权失败：{}", r.error());
        engine->access_tokens.erase(account_id);
        emit_accounts_changed(*engine);
    });
    co_return Result<void>{};
}

}  // namespace mail_core::engine
