// test_account_steps: the add-account wizard's checklist. It checks the IMAP
// login, the SMTP login and the folder listing one after the other, reports each
// step to the main window as mail://account-step, sorts a failure into a hint for
// the wizard's advice, and adds the account when all three pass.
#include "commands/verify_steps.h"

#include "commands/handlers.h"
#include "engine/accounts.h"
#include "imap/commands.h"
#include "imap/mailboxes.h"
#include "imap/session.h"
#include "smtp/transport.h"
#include "text/case.h"

namespace orvanta::commands {

// An argument taken as the JSON value it is, for reading it without the
// reader's error texts.
struct RawArg {
    Json value;
};

}  // namespace orvanta::commands

template <>
struct mail_core::model::json::JsonCodec<orvanta::commands::RawArg> {
    static Json write(const orvanta::commands::RawArg& a) { return a.value; }
    static Result<void> read(const Json& j, orvanta::commands::RawArg& out, const Path&) {
        out.value = j;
        return {};
    }
};

namespace orvanta::commands {

namespace json = mail_core::model::json;
namespace engine_ns = mail_core::engine;
using mail_core::runtime::awaitable;
using mail_core::store::Security;
using mail_core::store::ServerConfig;

std::string_view classify_step_hint(std::string_view failure) {
    const std::string lower = mail_core::text::ascii_lower(failure);
    auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    auto any = [&](std::initializer_list<std::string_view> parts) {
        for (auto p : parts)
            if (has(p)) return true;
        return false;
    };
    if (any({"authenticationfailed", "authentication failed", "invalid credentials", "login failed",
             "535", "授权码"}))
        return "auth";
    if (any({"未开启", "not enabled"}) || (has("imap") && any({"disabled", "denied", "service"})))
        return "imapOff";
    if (any({"timed out", "timeout", "connect", "resolve", "refused", "unreachable", "network"}))
        return "network";
    return "other";
}

Json account_step_payload(std::string_view step, std::string_view status,
                          std::optional<std::string_view> hint,
                          std::optional<std::string_view> message) {
    Json payload = Json::object();
    payload["step"] = step;
    payload["status"] = status;
    if (hint) payload["hint"] = *hint;
    if (message) payload["message"] = *message;
    return payload;
}

Result<std::string> secret_arg(CommandCall& call, std::string_view key) {
    auto value = call.arg<RawArg>(key);
    if (!value) return fail(value.error());
    if (!value->value.is_string())
        return fail(invalid_args_text(key, call.name(), "expected a string"));
    return value->value.get<std::string>();
}

Result<std::optional<std::string>> optional_secret_arg(CommandCall& call, std::string_view key) {
    auto value = call.optional_arg<RawArg>(key);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::string>{};
    if (!(*value)->value.is_string())
        return fail(invalid_args_text(key, call.name(), "expected a string"));
    return std::optional<std::string>((*value)->value.get<std::string>());
}

namespace {

// The wizard lives in the main window; the authorisation-code window shows a
// provider's page and never receives these events.
constexpr std::string_view kStepWindow = "main";
constexpr std::string_view kStepEvent = "mail://account-step";

void emit_account_step(platform::Platform& platform, std::string_view step, std::string_view status,
                       std::optional<std::string_view> hint = {},
                       std::optional<std::string_view> message = {}) {
    platform.emit_to_window(kStepWindow, kStepEvent,
                            account_step_payload(step, status, hint, message));
}

// Reports the failed step and hands its text back as the command's failure.
std::string classify_step_error(platform::Platform& platform, std::string_view step,
                                std::string text) {
    emit_account_step(platform, step, "failed", classify_step_hint(text), text);
    return text;
}

bool plaintext_refused(const ServerConfig& server) {
    return server.security == Security::none && !mail_core::imap::is_loopback_host(server.host);
}

}  // namespace

namespace handlers {

awaitable<Result<Json>> test_account_steps(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    engine_ns::NewAccount account;
    for (auto [key, field] :
         {std::pair{"email", &account.email}, std::pair{"displayName", &account.display_name},
          std::pair{"username", &account.username}}) {
        auto v = call.arg<std::string>(key);
        if (!v) co_return fail(v.error());
        *field = std::move(*v);
    }
    auto password = secret_arg(call, "password");
    if (!password) co_return fail(password.error());
    auto imap = call.arg<ServerConfig>("imap");
    if (!imap) co_return fail(imap.error());
    auto smtp = call.arg<ServerConfig>("smtp");
    if (!smtp) co_return fail(smtp.error());
    account.imap = *imap;
    account.smtp = *smtp;

    auto& platform = call.platform();
    auto& engine = state->engine;
    const auto options = engine_ns::server_check_options(*engine);
    const std::string login = engine_ns::login_name(account);
    const std::string refused(mail_core::smtp::kPlaintextRefusedText);

    if (plaintext_refused(account.imap)) {
        emit_account_step(platform, "imap", "failed", "other", refused);
        co_return fail(refused);
    }
    emit_account_step(platform, "imap", "running");
    auto session = co_await mail_core::imap::imap_connect_with_password(account.imap, login,
                                                                        *password, options.imap);
    if (!session) co_return fail(classify_step_error(platform, "imap", session.error()));
    emit_account_step(platform, "imap", "ok");

    if (plaintext_refused(account.smtp)) {
        emit_account_step(platform, "smtp", "failed", "other", refused);
        co_await mail_core::imap::imap_logout(std::move(*session));
        co_return fail(refused);
    }
    emit_account_step(platform, "smtp", "running");
    auto smtp_ok =
        co_await mail_core::smtp::test_smtp_login(account.smtp, login, *password, options.smtp);
    if (!smtp_ok) {
        co_await mail_core::imap::imap_logout(std::move(*session));
        co_return fail(classify_step_error(platform, "smtp", smtp_ok.error()));
    }
    emit_account_step(platform, "smtp", "ok");

    emit_account_step(platform, "folders", "running");
    auto listed = co_await mail_core::imap::list_mailboxes(*session);
    co_await mail_core::imap::imap_logout(std::move(*session));
    if (!listed) co_return fail(classify_step_error(platform, "folders", listed.error()));
    emit_account_step(platform, "folders", "ok");

    auto added =
        co_await engine_ns::add_password_account(engine, std::move(account), std::move(*password));
    if (!added) co_return fail(added.error());
    co_return json::to_json(*added);
}

}  // namespace handlers
}  // namespace orvanta::commands
