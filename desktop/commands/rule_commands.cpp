// The Inbox rule commands: listing, adding, changing and removing rules, counting
// what a set of conditions catches now, and applying a saved rule to the mail
// already in the Inbox. Checking a rule and applying it are the engine's.
#include "commands/handlers.h"
#include "engine/api/rules.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
using mail_core::model::MailRule;
using mail_core::model::RuleAction;
using mail_core::model::RuleConditions;
using mail_core::runtime::awaitable;

awaitable<Result<Json>> list_rules(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto rules, co_await mail_core::engine::list_rules(state.engine));
    co_return json::to_json(rules);
}

awaitable<Result<Json>> add_rule(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto account_id, call.optional_arg<std::string>("accountId"));
    CO_TRY(auto conditions, call.arg<RuleConditions>("conditions"));
    CO_TRY(auto action, call.arg<RuleAction>("action"));
    CO_TRY(auto apply, call.arg<bool>("applyExisting"));
    CO_TRY(auto saved,
           co_await mail_core::engine::add_rule(state.engine, std::move(account_id),
                                                std::move(conditions), std::move(action), apply));
    co_return json::to_json(saved);
}

awaitable<Result<Json>> update_rule(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto given, call.arg<MailRule>("rule"));
    CO_TRY(auto apply, call.arg<bool>("applyExisting"));
    CO_TRY(auto saved,
           co_await mail_core::engine::update_rule(state.engine, std::move(given), apply));
    co_return json::to_json(saved);
}

awaitable<Result<Json>> remove_rule(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("ruleId"));
    CO_TRY_VOID(co_await mail_core::engine::remove_rule(state.engine, std::move(id)));
    co_return Json(nullptr);
}

awaitable<Result<Json>> preview_rule(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto conditions, call.arg<RuleConditions>("conditions"));
    CO_TRY(auto account_id, call.optional_arg<std::string>("accountId"));
    CO_TRY(auto count, co_await mail_core::engine::preview_rule(state.engine, std::move(conditions),
                                                                std::move(account_id)));
    co_return Json(count);
}

}  // namespace orvanta::commands::handlers
