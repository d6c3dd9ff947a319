// test_account_steps: the add-account wizard's checklist, run by the engine
// (add_account_in_steps), each step reported to the main window as
// mail://account-step.
#include "commands/verify_steps.h"

#include "commands/event_table.h"
#include "commands/handlers.h"
#include "engine/api/accounts.h"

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
using mail_core::model::ServerConfig;
using mail_core::runtime::awaitable;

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
    auto value = TRY(call.arg<RawArg>(key));
    if (!value.value.is_string())
        return fail(mail_core::ErrorKind::other,
                    invalid_args_text(key, call.name(), "expected a string"));
    return value.value.get<std::string>();
}

Result<std::optional<std::string>> optional_secret_arg(CommandCall& call, std::string_view key) {
    auto value = TRY(call.optional_arg<RawArg>(key));
    if (!value) return std::optional<std::string>{};
    if (!value->value.is_string())
        return fail(mail_core::ErrorKind::other,
                    invalid_args_text(key, call.name(), "expected a string"));
    return std::optional<std::string>(value->value.get<std::string>());
}

namespace {

// The wizard lives in the main window; the authorisation-code window shows a
// provider's page and never receives these events.
constexpr std::string_view kStepWindow = "main";
constexpr std::string_view kStepEvent = page_events::account_step;

}  // namespace

namespace handlers {

awaitable<Result<Json>> test_account_steps(CommandCall& call) {
    CO_TRY(auto state, call.state());
    mail_core::engine::NewAccount account;
    for (auto [key, field] :
         {std::pair{"email", &account.email}, std::pair{"displayName", &account.display_name},
          std::pair{"username", &account.username}}) {
        CO_TRY(auto v, call.arg<std::string>(key));
        *field = std::move(v);
    }
    CO_TRY(auto password, secret_arg(call, "password"));
    CO_TRY(auto imap, call.arg<ServerConfig>("imap"));
    CO_TRY(auto smtp, call.arg<ServerConfig>("smtp"));
    account.imap = imap;
    account.smtp = smtp;

    auto& platform = call.platform();
    mail_core::engine::AccountStepReport report =
        [&platform](const mail_core::engine::AccountStep& step) {
            platform.emit_to_window(
                kStepWindow, kStepEvent,
                account_step_payload(
                    step.step, step.status, step.hint,
                    step.message ? std::optional<std::string_view>(*step.message) : std::nullopt));
        };
    CO_TRY(auto added,
           co_await mail_core::engine::add_account_in_steps(
               state.engine, std::move(account), std::move(password), std::move(report)));
    co_return json::to_json(added);
}

}  // namespace handlers
}  // namespace orvanta::commands
