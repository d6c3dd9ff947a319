// The commands that belong to the desktop shell, answered through the platform
// interface.
#include "commands/handlers.h"
#include "commands/verify_steps.h"

namespace orvanta::commands::handlers {

using mail_core::runtime::awaitable;

// The argument is read before the platform is touched, so a hasMessage that cannot be read leaves
// the menu as it was.
Result<Json> set_menu_state(CommandCall& call) {
    auto has_message = call.arg<bool>("hasMessage");
    if (!has_message) return fail(has_message.error());
    call.platform().set_menu_state(*has_message);
    return Json(nullptr);
}

Result<Json> submit_auth_code(CommandCall& call) {
    // Read with secret_arg because a refusal must not repeat the code, even when it arrives with
    // the wrong JSON type.
    auto code = secret_arg(call, "code");
    if (!code) return fail(code.error());
    // The label of the calling webview goes with the code, so the platform can tell which window
    // sent it.
    auto r = call.platform().submit_auth_code(call.invocation().webview_label, std::move(*code));
    if (!r) return fail(r.error());
    return Json(nullptr);
}

awaitable<Result<Json>> open_auth_window(CommandCall& call) {
    auto provider = call.arg<std::string>("provider");
    if (!provider) co_return fail(provider.error());
    // Both arguments are read before the platform call, so a bad lang ends the command with no
    // window opened.
    auto lang = call.optional_arg<std::string>("lang");
    if (!lang) co_return fail(lang.error());
    auto r = co_await call.platform().open_auth_window(std::move(*provider), std::move(*lang));
    if (!r) co_return fail(r.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> close_auth_window(CommandCall& call) {
    auto r = co_await call.platform().close_auth_window();
    if (!r) co_return fail(r.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> request_notification_permission(CommandCall& call) {
    // A refused permission is an ordinary answer of false, not an error.
    const bool granted = co_await call.platform().request_notification_permission();
    co_return Json(granted);
}

awaitable<Result<Json>> get_cli_status(CommandCall& call) {
    // The platform's result is passed on as it is, value or error.
    co_return co_await call.platform().cli_status();
}

awaitable<Result<Json>> install_cli(CommandCall& call) {
    co_return co_await call.platform().install_cli();
}

}  // namespace orvanta::commands::handlers
