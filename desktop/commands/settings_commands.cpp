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
    CO_TRY(auto state, call.state());
    CO_TRY(auto settings, co_await engine::load_settings(state.engine));
    co_return json::to_json(settings);
}

awaitable<Result<Json>> set_settings(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto settings, call.arg<Settings>("settings"));
    CO_TRY(auto saved, co_await engine::save_settings(state.engine, std::move(settings)));
    // Applied after the answer is on its way; the command does not wait for it.
    call.platform().post_apply_menu_and_tray(saved);
    co_return json::to_json(saved);
}

awaitable<Result<Json>> get_cli_access(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto access, co_await engine::load_cli_access(state.engine));
    co_return json::to_json(access);
}

awaitable<Result<Json>> set_cli_access(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto access, call.arg<mail_core::model::CliAccess>("access"));
    CO_TRY(auto saved, co_await engine::save_cli_access(state.engine, std::move(access)));
    co_return json::to_json(saved);
}

}  // namespace orvanta::commands::handlers
