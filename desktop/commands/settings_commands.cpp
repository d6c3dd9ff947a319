// get_settings and set_settings: the stored preferences, and after a save the
// menu, tray and dock icon applied by the shell on the main thread; and the
// command-line tool's grant.
#include "commands/handlers.h"
#include "engine/api/settings.h"

namespace orvanta::commands::handlers {

namespace engine = mail_core::engine;
using mail_core::model::Settings;
using mail_core::runtime::awaitable;

awaitable<Result<Settings>> get_settings(CommandCall& call) {
    CO_TRY(auto state, call.state());
    co_return co_await engine::load_settings(state.engine);
}

awaitable<Result<Settings>> set_settings(CommandCall& call, Arguments<args::SetSettings> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    CO_TRY(auto saved, co_await engine::save_settings(state.engine, std::move(a.settings)));
    // Applied after the answer is on its way; the command does not wait for it.
    call.platform().post_apply_menu_and_tray(saved);
    co_return saved;
}

awaitable<Result<mail_core::model::CliAccess>> get_cli_access(CommandCall& call) {
    CO_TRY(auto state, call.state());
    co_return co_await engine::load_cli_access(state.engine);
}

awaitable<Result<mail_core::model::CliAccess>> set_cli_access(CommandCall& call,
                                                              Arguments<args::SetCliAccess> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::save_cli_access(state.engine, std::move(a.access));
}

}  // namespace orvanta::commands::handlers
