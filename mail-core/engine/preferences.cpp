/*
 * Reads and writes the app settings and the CLI access record as coroutines, each handing a single
 * store call to run_store_call and awaiting it. The shared_ptr parameter lives in the coroutine
 * frame, so the engine, and with it the store that db refers to, stays alive across the
 * suspension. A save answers with the value it was given, without reading it back.
 */
#include "engine/preferences.h"

#include "engine/blocking.h"
#include "engine/engine.h"
#include "store/settings.h"

namespace mail_core::engine {

runtime::awaitable<Result<model::Settings>> load_settings(std::shared_ptr<Engine> engine) {
    auto& db = *engine->store;
    co_return co_await run_store_call([&] { return store::load_effective_settings(db); });
}

runtime::awaitable<Result<model::Settings>> save_settings(std::shared_ptr<Engine> engine,
                                                          model::Settings settings) {
    auto& db = *engine->store;
    auto saved = co_await run_store_call([&] { return store::save_settings(db, settings); });
    if (!saved) co_return fail(saved.error());
    co_return settings;
}

runtime::awaitable<Result<cli_support::CliAccess>> load_cli_access(std::shared_ptr<Engine> engine) {
    auto& db = *engine->store;
    co_return co_await run_store_call([&] { return cli_support::load_cli_access(db); });
}

runtime::awaitable<Result<cli_support::CliAccess>> save_cli_access(std::shared_ptr<Engine> engine,
                                                                   cli_support::CliAccess access) {
    auto& db = *engine->store;
    auto saved = co_await run_store_call([&] { return cli_support::save_cli_access(db, access); });
    // The error keeps its kind and gains a prefix in its text, so a caller can still branch on the
    // kind.
    if (!saved) co_return fail(saved.error().kind, "保存失败：" + saved.error().text);
    co_return access;
}

}  // namespace mail_core::engine
