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
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto rules = co_await mail_core::engine::list_rules(state->engine);
    if (!rules) co_return fail(rules.error());
    co_return json::to_json(*rules);
}

awaitable<Result<Json>> add_rule(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto account_id = call.optional_arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto conditions = call.arg<RuleConditions>("conditions");
    if (!conditions) co_return fail(conditions.error());
    auto action = call.arg<RuleAction>("action");
    if (!action) co_return fail(action.error());
    auto apply = call.arg<bool>("applyExisting");
    if (!apply) co_return fail(apply.error());
    auto saved = co_await mail_core::engine::add_rule(
        state->engine, std::move(*account_id), std::move(*conditions), std::move(*action), *apply);
    if (!saved) co_return fail(saved.error());
    co_return json::to_json(*saved);
}

awaitable<Result<Json>> update_rule(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto given = call.arg<MailRule>("rule");
    if (!given) co_return fail(given.error());
    auto apply = call.arg<bool>("applyExisting");
    if (!apply) co_return fail(apply.error());
    auto saved = co_await mail_core::engine::update_rule(state->engine, std::move(*given), *apply);
    if (!saved) co_return fail(saved.error());
    co_return json::to_json(*saved);
}

awaitable<Result<Json>> remove_rule(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("ruleId");
    if (!id) co_return fail(id.error());
    auto removed = co_await mail_core::engine::remove_rule(state->engine, std::move(*id));
    if (!removed) co_return fail(removed.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> preview_rule(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto conditions = call.arg<RuleConditions>("conditions");
    if (!conditions) co_return fail(conditions.error());
    auto account_id = call.optional_arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto count = co_await mail_core::engine::preview_rule(state->engine, std::move(*conditions),
                                                          std::move(*account_id));
    if (!count) co_return fail(count.error());
    co_return Json(*count);
}

}  // namespace orvanta::commands::handlers
