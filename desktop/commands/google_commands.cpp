// The quick sign-in commands: whether Google sign-in is configured, the browser
// sign-in itself (one at a time, cancellable), its cancellation, and reading a
// provider's authorisation code from the clipboard.
#include <fmt/format.h>

#include "commands/handlers.h"
#include "credentials/oauth.h"
#include "engine/google_sign_in.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace engine_ns = mail_core::engine;
using mail_core::runtime::awaitable;

namespace {

constexpr std::string_view kGoogleProvider = "gmail";

}  // namespace

awaitable<Result<Json>> oauth_configured(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto provider = call.arg<std::string>("provider");
    if (!provider) co_return fail(provider.error());
    co_return Json(*provider == kGoogleProvider &&
                   engine_ns::oauth_client_config(*state->engine).has_value());
}

awaitable<Result<Json>> oauth_start(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto provider = call.arg<std::string>("provider");
    if (!provider) co_return fail(provider.error());
    if (*provider != kGoogleProvider)
        co_return fail(mail_core::ErrorKind::other, "暂不支持该服务商的一键授权");
    auto config = engine_ns::oauth_client_config(*state->engine);
    if (!config) co_return fail(mail_core::ErrorKind::other, "需要配置 Google Client ID");
    auto& engine = state->engine;
    // Held until the end of this frame, also when the task ends early, so the
    // flag is always cleared.
    auto claim = engine_ns::claim_google_sign_in(engine);
    if (!claim) co_return fail(claim.error());
    // A cancel left over from an earlier sign-in must not end this one. Whether
    // one was left over does not matter: either way none is pending now.
    (void)engine->sign_in_cancel.try_take();

    auto& platform = call.platform();
    engine_ns::OpenAddress open = [&platform](const std::string& url) -> Result<void> {
        auto opened = platform.open_url(url);
        if (!opened) return fail(opened.error().with_context("无法打开浏览器："));
        return {};
    };
    auto account = co_await engine_ns::run_google_oauth(engine, std::move(*config), open);
    using engine_ns::EngineEvent;
    if (account) {
        engine->sink->emit({EngineEvent::OAuth{std::nullopt, engine_ns::OAuthStage::done}});
        co_return json::to_json(*account);
    }
    engine->sink->emit({EngineEvent::OAuth{account.error(), engine_ns::OAuthStage::failed}});
    co_return fail(account.error());
}

awaitable<Result<Json>> oauth_cancel(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    engine_ns::cancel_google_sign_in(*state->engine);
    co_return Json(nullptr);
}

awaitable<Result<Json>> read_clipboard_auth_code(CommandCall& call) {
    auto text = call.platform().clipboard_text();
    if (!text) co_return Json(nullptr);
    auto code = mail_core::credentials::extract_auth_code(*text);
    co_return code ? Json(*code) : Json(nullptr);
}

}  // namespace orvanta::commands::handlers
