/*
 * Loads and saves the settings and the CLI access grant in the engine's store. Each coroutine
 * takes the engine by shared_ptr, so the store reference and the parameters its lambda captures
 * stay valid in the coroutine frame while run_store_call is awaited. The _now pair calls the store
 * directly, without suspending.
 */
#include <algorithm>

#include "engine/api/settings.h"
#include "engine/core/blocking.h"
#include "engine/core/engine.h"
#include "store/accounts.h"
#include "store/cli_access.h"
#include "store/kv.h"
#include "store/settings.h"

namespace mail_core::engine {

runtime::awaitable<Result<model::Settings>> load_settings(std::shared_ptr<Engine> engine) {
    auto& db = *engine->store;
    co_return co_await run_store_call([&] { return store::load_effective_settings(db); });
}

Result<model::Settings> load_settings_now(Engine& engine) {
    return store::load_effective_settings(*engine.store);
}

Result<model::CliAccess> load_cli_access_now(Engine& engine) {
    return store::load_cli_access(*engine.store);
}

runtime::awaitable<Result<model::Settings>> save_settings(std::shared_ptr<Engine> engine,
                                                          model::Settings settings) {
    auto& db = *engine->store;
    CO_TRY_VOID(co_await run_store_call([&] { return store::save_settings(db, settings); }));
    // The caller gets back the settings it passed in, not a fresh read through
    // load_effective_settings.
    co_return settings;
}

runtime::awaitable<Result<model::CliAccess>> load_cli_access(std::shared_ptr<Engine> engine) {
    auto& db = *engine->store;
    co_return co_await run_store_call([&] { return store::load_cli_access(db); });
}

runtime::awaitable<Result<model::CliAccess>> save_cli_access(std::shared_ptr<Engine> engine,
                                                             model::CliAccess access) {
    auto& db = *engine->store;
    // A failure to load the accounts or to encode the grant returns before kv_set, so the stored
    // grant stays as it was. On success the caller gets the trimmed grant.
    co_return co_await run_store_call([&]() -> Result<model::CliAccess> {
        auto accounts = TRY(store::load_accounts(db));
        // Only ids of stored accounts, each once, in byte order: the tool compares
        // the grant's ids with the accounts it finds.
        std::erase_if(access.accounts, [&](const std::string& id) {
            return std::ranges::none_of(accounts, [&](const auto& a) { return a.id == id; });
        });
        std::ranges::sort(access.accounts);
        // unique drops only adjacent repeats, hence the sort first: with accounts a and b stored,
        // [b, x, a, b] loses x, sorts to [a, b, b] and ends as [a, b].
        auto repeats = std::ranges::unique(access.accounts);
        access.accounts.erase(repeats.begin(), repeats.end());
        auto text = model::encode_cli_access(access);
        if (!text) return fail(text.error().with_context("保存失败："));
        TRY(store::kv_set(db, store::kCliAccessKey, *text));
        return access;
    });
}

}  // namespace mail_core::engine
