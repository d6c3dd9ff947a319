// Verifying and adding password accounts. The two server checks run one after
// the other in the calling task; the secret store and the store are each used
// for one call on the blocking pool.
#include "engine/accounts.h"

#include <chrono>
#include <iterator>

#include "engine/blocking.h"
#include "engine/startup.h"
#include "engine/wakeups.h"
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

store::Account new_password_account(const NewAccount& account, std::string id) {
    store::Account a;
    a.color = account_color(id);
    a.id = std::move(id);
    a.email = account.email;
    a.display_name = is_blank(account.display_name) ? account.email : account.display_name;
    a.imap = account.imap;
    a.smtp = account.smtp;
    a.username = login_name(account);
    a.auth_type = store::AuthType::password;
    a.status = store::AccountStatus::syncing;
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
    auto checked =
        co_await check_servers(account, password, server_check_options(*engine), &report, true);
    if (!checked) co_return fail(std::move(checked.error()));
    co_return co_await add_password_account(std::move(engine), std::move(account),
                                            std::move(password));
}

runtime::awaitable<Result<store::Account>> add_password_account(std::shared_ptr<Engine> engine,
                                                                NewAccount account,
                                                                std::string password) {
    auto verified = co_await verify_account(account, password, server_check_options(*engine));
    if (!verified) co_return fail(std::move(verified.error()));

    store::Account stored = new_password_account(account, model::new_uuid());
    auto& secrets = *engine->secrets;
    auto& db = *engine->store;
    auto saved = co_await run_store_call([&] { return secrets.set_password(stored.id, password); });
    if (!saved) co_return fail(std::move(saved.error()));

    auto upserted = co_await run_store_call([&] { return store::upsert_account(db, stored); });
    if (!upserted) {
        // No account uses that id: its password must not stay behind. The
        // store's text is what the user needs to see, whatever the deletion gives.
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

}  // namespace mail_core::engine
