// The quick sign-in commands: whether Google sign-in is configured, the browser
// sign-in itself (one at a time, cancellable), its cancellation, and reading a
// provider's authorisation code from the clipboard.
#include <fmt/format.h>

#include "commands/handlers.h"
#include "credentials/oauth.h"
#include "engine/api/accounts.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
using mail_core::runtime::awaitable;

namespace {

constexpr std::string_view kGoogleProvider = "gmail";

}  // namespace

awaitable<Result<Json>> oauth_configured(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto provider, call.arg<std::string>("provider"));
    co_return Json(provider == kGoogleProvider &&
                   mail_core::engine::google_sign_in_configured(*state.engine));
}

awaitable<Result<Json>> oauth_start(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto provider, call.arg<std::string>("provider"));
    if (provider != kGoogleProvider)
        co_return fail(mail_core::ErrorKind::other, "暂不支持该服务商的一键授权");
    auto& platform = call.platform();
    mail_core::engine::OpenAddress open = [&platform](const std::string& url) -> Result<void> {
        auto opened = platform.open_url(url);
        if (!opened) return fail(opened.error().with_context("无法打开浏览器："));
        return {};
    };
    CO_TRY(auto account,
           co_await mail_core::engine::sign_in_with_google(state.engine, std::move(open)));
    co_return json::to_json(account);
}

awaitable<Result<Json>> oauth_cancel(CommandCall& call) {
    CO_TRY(auto state, call.state());
    mail_core::engine::cancel_google_sign_in(*state.engine);
    co_return Json(nullptr);
}

awaitable<Result<Json>> read_clipboard_auth_code(CommandCall& call) {
    auto text = call.platform().clipboard_text();
    if (!text) co_return Json(nullptr);
    auto code = mail_core::credentials::extract_auth_code(*text);
    co_return code ? Json(*code) : Json(nullptr);
}

}  // namespace orvanta::commands::handlers
