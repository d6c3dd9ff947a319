// get_settings and set_settings: the stored preferences, and after a save the
// menu, tray and dock icon applied by the shell on the main thread.
#include "cli_support/cli_access.h"
#include "commands/handlers.h"
#include "engine/blocking.h"
#include "store/settings.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
using mail_core::engine::run_store_call;
using mail_core::runtime::awaitable;
using mail_core::store::Settings;

awaitable<Result<Json>> get_settings(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto& store = *state->engine->store;
    auto settings =
        co_await run_store_call([&]() { return mail_core::store::load_effective_settings(store); });
    if (!settings) co_return fail(settings.error());
    co_return json::to_json(*settings);
}

awaitable<Result<Json>> set_settings(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto settings = call.arg<Settings>("settings");
    if (!settings) co_return fail(settings.error());
    auto& store = *state->engine->store;
    auto saved = co_await run_store_call(
        [&]() { return mail_core::store::save_settings(store, *settings); });
    if (!saved) co_return fail(saved.error());
    // Applied after the answer is on its way; the command does not wait for it.
    call.platform().post_apply_menu_and_tray(*settings);
    co_return json::to_json(*settings);
}

awaitable<Result<Json>> get_cli_access(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto& store = *state->engine->store;
    auto access =
        co_await run_store_call([&]() { return mail_core::cli_support::load_cli_access(store); });
    if (!access) co_return fail(access.error());
    co_return json::to_json(*access);
}

awaitable<Result<Json>> set_cli_access(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto access = call.arg<mail_core::cli_support::CliAccess>("access");
    if (!access) co_return fail(access.error());
    auto& store = *state->engine->store;
    auto saved = co_await run_store_call(
        [&]() { return mail_core::cli_support::save_cli_access(store, *access); });
    if (!saved) co_return fail("保存失败：" + saved.error().text);
    co_return json::to_json(*access);
}

}  // namespace orvanta::commands::handlers
