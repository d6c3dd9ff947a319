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

Result<void> check_plaintext_allowed(const store::ServerConfig& config) {
    if (imap::is_loopback_host(config.host)) return {};
    if (config.security == store::Security::none)
        return fail(std::string(smtp::kPlaintextRefusedText));
    return {};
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

runtime::awaitable<Result<void>> verify_account(NewAccount account, std::string password,
                                                ServerCheckOptions options) {
    if (auto allowed = check_plaintext_allowed(account.imap); !allowed) co_return allowed;
    if (auto allowed = check_plaintext_allowed(account.smtp); !allowed) co_return allowed;
    const std::string user = login_name(account);

    auto session =
        co_await imap::imap_connect_with_password(account.imap, user, password, options.imap);
    if (!session) co_return fail(std::move(session.error()));
    co_await imap::imap_logout(std::move(*session));

    auto smtp = co_await smtp::test_smtp_login(account.smtp, user, password, options.smtp);
    if (!smtp) co_return fail(std::move(smtp.error()));
    co_return Result<void>{};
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
