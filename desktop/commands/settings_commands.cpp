// get_settings and set_settings: the stored preferences, and after a save the
// menu, tray and dock icon applied by the shell on the main thread; and the
// command-line tool's grant.
#include "commands/handlers.h"
#include "engine/api/settings.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace engine = mail_core::engine;
using mail_core::model::Settings;
using mail_core::runtime::awaitable;

awaitable<Result<Json>> get_settings(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto settings = co_await engine::load_settings(state->engine);
    if (!settings) co_return fail(settings.error());
    co_return json::to_json(*settings);
}

awaitable<Result<Json>> set_settings(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto settings = call.arg<Settings>("settings");
    if (!settings) co_return fail(settings.error());
    auto saved = co_await engine::save_settings(state->engine, std::move(*settings));
    if (!saved) co_return fail(saved.error());
    // Applied after the answer is on its way; the command does not wait for it.
    call.platform().post_apply_menu_and_tray(*saved);
    co_return json::to_json(*saved);
}

awaitable<Result<Json>> get_cli_access(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto access = co_await engine::load_cli_access(state->engine);
    if (!access) co_return fail(access.error());
    co_return json::to_json(*access);
}

awaitable<Result<Json>> set_cli_access(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto access = call.arg<mail_core::model::CliAccess>("access");
    if (!access) co_return fail(access.error());
    auto saved = co_await engine::save_cli_access(state->engine, std::move(*access));
    if (!saved) co_return fail(saved.error());
    co_return json::to_json(*saved);
}

}  // namespace orvanta::commands::handlers
