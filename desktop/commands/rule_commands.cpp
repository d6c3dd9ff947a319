// The Inbox rule commands: listing, adding, changing and removing rules, counting
// what a set of conditions catches now, and applying a saved rule to the mail
// already in the Inbox. Checking a rule and applying it are the engine's.
#include "commands/handlers.h"
#include "engine/api/rules.h"

namespace orvanta::commands::handlers {

using mail_core::model::MailRule;
using mail_core::model::SavedRule;
using mail_core::runtime::awaitable;

awaitable<Result<std::vector<MailRule>>> list_rules(CommandCall& call) {
    CO_TRY(auto state, call.state());
    co_return co_await mail_core::engine::list_rules(state.engine);
}

awaitable<Result<SavedRule<MailRule>>> add_rule(CommandCall& call, Arguments<args::AddRule> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await mail_core::engine::add_rule(state.engine, std::move(a.account_id),
                                                   std::move(a.conditions), std::move(a.action),
                                                   a.apply_existing);
}

awaitable<Result<SavedRule<MailRule>>> update_rule(CommandCall& call,
                                                   Arguments<args::UpdateRule> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await mail_core::engine::update_rule(state.engine, std::move(a.rule),
                                                      a.apply_existing);
}

awaitable<Result<Null>> remove_rule(CommandCall& call, Arguments<args::RuleId> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    CO_TRY_VOID(co_await mail_core::engine::remove_rule(state.engine, std::move(a.rule_id)));
    co_return Null{};
}

awaitable<Result<std::int64_t>> preview_rule(CommandCall& call, Arguments<args::PreviewRule> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await mail_core::engine::preview_rule(state.engine, std::move(a.conditions),
                                                       std::move(a.account_id));
}

}  // namespace orvanta::commands::handlers
