// test_account_steps: the add-account wizard's checklist, run by the engine
// (add_account_in_steps), each step reported to the main window as
// mail://account-step.
#include "commands/verify_steps.h"

#include "commands/event_table.h"
#include "commands/handlers.h"
#include "engine/api/accounts.h"

namespace orvanta::commands {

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

mail_core::engine::NewAccount new_account(args::NewAccount& a) {
    mail_core::engine::NewAccount account;
    account.email = std::move(a.email);
    account.display_name = std::move(a.display_name);
    account.username = std::move(a.username);
    account.imap = std::move(a.imap);
    account.smtp = std::move(a.smtp);
    return account;
}

namespace {

// The wizard lives in the main window; the authorisation-code window shows a
// provider's page and never receives these events.
constexpr std::string_view kStepWindow = "main";
constexpr std::string_view kStepEvent = page_events::account_step;

}  // namespace

namespace handlers {

awaitable<Result<mail_core::model::Account>> test_account_steps(CommandCall& call,
                                                                Arguments<args::NewAccount> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    auto account = new_account(a);

    auto& platform = call.platform();
    mail_core::engine::AccountStepReport report =
        [&platform](const mail_core::engine::AccountStep& step) {
            platform.emit_to_window(
                kStepWindow, kStepEvent,
                account_step_payload(
                    step.step, step.status, step.hint,
                    step.message ? std::optional<std::string_view>(*step.message) : std::nullopt));
        };
    co_return co_await mail_core::engine::add_account_in_steps(
        state.engine, std::move(account), std::move(a.password.value), std::move(report));
}

}  // namespace handlers
}  // namespace orvanta::commands
