// The quick sign-in commands: whether Google sign-in is configured, the browser
// sign-in itself (one at a time, cancellable), its cancellation, and reading a
// provider's authorisation code from the clipboard.
#include <fmt/format.h>

#include "commands/handlers.h"
#include "credentials/oauth.h"
#include "engine/api/accounts.h"

namespace orvanta::commands::handlers {

using mail_core::runtime::awaitable;

namespace {

constexpr std::string_view kGoogleProvider = "gmail";

}  // namespace

awaitable<Result<bool>> oauth_configured(CommandCall& call, Arguments<args::Provider> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // The comparison comes first, so the engine is asked only for "gmail"; another provider is
    // answered with false here, whereas oauth_start rejects it with an error.
    co_return a.provider ==
        kGoogleProvider&& mail_core::engine::google_sign_in_configured(*state.engine);
}

awaitable<Result<mail_core::model::Account>> oauth_start(CommandCall& call,
                                                         Arguments<args::Provider> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    if (a.provider != kGoogleProvider)
        co_return fail(mail_core::ErrorKind::other, "暂不支持该服务商的一键授权");
    auto& platform = call.platform();
    // The callback holds a reference to the platform, not to the call, so the platform must
    // outlive the sign-in that runs it. A browser that cannot be opened becomes an error with the
    // added context, which the sign-in receives as the callback's result.
    mail_core::engine::OpenAddress open = [&platform](const std::string& url) -> Result<void> {
        auto opened = platform.open_url(url);
        if (!opened) return fail(opened.error().with_context("无法打开浏览器："));
        return {};
    };
    co_return co_await mail_core::engine::sign_in_with_google(state.engine, std::move(open));
}

awaitable<Result<Null>> oauth_cancel(CommandCall& call) {
    CO_TRY(auto state, call.state());
    // The sign-in runs in the task of its own oauth_start command, so cancelling goes through the
    // engine that both commands share.
    mail_core::engine::cancel_google_sign_in(*state.engine);
    co_return Null{};
}

awaitable<Result<std::optional<std::string>>> read_clipboard_auth_code(CommandCall& call) {
    // No state is needed, so this works before an AppState is registered. A clipboard without text
    // is an empty answer, not a failure.
    auto text = call.platform().clipboard_text();
    if (!text) co_return std::optional<std::string>{};
    co_return mail_core::credentials::extract_auth_code(*text);
}

}  // namespace orvanta::commands::handlers
