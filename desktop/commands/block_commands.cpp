// The block-list commands: blocking the senders of selected messages (optionally
// handling their stored mail), previewing what a pattern catches, typed and
// imported patterns, removing a rule, the rule list and the log, and restoring a
// blocked message from the log back to the Inbox.
#include "commands/handlers.h"
#include "engine/api/rules.h"

namespace orvanta::commands::handlers {

using mail_core::runtime::awaitable;

// Returns the saved rule in the engine's SavedRule wrapper, unlike `add_block_rule`, which returns
// the bare rule. The message ids stand in for a pattern: the engine works out from them and the
// scope what to block.
awaitable<Result<mail_core::model::SavedRule<mail_core::model::BlockRule>>> block_senders(
    CommandCall& call, Arguments<args::BlockSenders> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await mail_core::engine::block_senders(
        state.engine, std::move(a.message_ids), a.scope, a.apply_existing, std::move(a.account_id));
}

// Takes the same message ids and scope as `block_senders`, but no account id and no
// `apply_existing`. The preview therefore cannot depend on an account chosen for the later block.
awaitable<Result<mail_core::engine::BlockPreview>> preview_block(CommandCall& call,
                                                                 Arguments<args::PreviewBlock> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await mail_core::engine::preview_block(state.engine, std::move(a.message_ids),
                                                        a.scope);
}

// The pattern goes to the engine as typed. Nothing is trimmed or checked here, so a rejection of
// its form has to come from the engine.
awaitable<Result<mail_core::model::BlockRule>> add_block_rule(CommandCall& call,
                                                              Arguments<args::AddBlockRule> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await mail_core::engine::add_block_rule(state.engine, std::move(a.pattern),
                                                         std::move(a.account_id));
}

// The engine's result carries no value, so success is reported as Null and a failure ends the
// command with the engine's error.
awaitable<Result<Null>> remove_block_rule(CommandCall& call, Arguments<args::RuleId> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    CO_TRY_VOID(co_await mail_core::engine::remove_block_rule(state.engine, std::move(a.rule_id)));
    co_return Null{};
}

// All lines go over in one call, so the command has one result for the whole import and not one
// for each line.
awaitable<Result<mail_core::engine::BlockImport>> import_block_rules(
    CommandCall& call, Arguments<args::ImportBlockRules> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await mail_core::engine::import_block_rules(state.engine, std::move(a.lines),
                                                             std::move(a.account_id));
}

// Covers the rules of the whole engine: no account is taken, so narrowing the list to one account
// is left to the caller.
awaitable<Result<std::vector<mail_core::model::BlockRule>>> list_blocklist(CommandCall& call) {
    CO_TRY(auto state, call.state());
    co_return co_await mail_core::engine::list_block_rules(state.engine);
}

awaitable<Result<std::vector<mail_core::model::BlockLogEntry>>> list_block_log(
    CommandCall& call, Arguments<args::ListBlockLog> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // The limit is passed on as read, with no default or upper bound applied at this level.
    co_return co_await mail_core::engine::list_block_log(state.engine, a.limit);
}

awaitable<Result<Null>> restore_blocked(CommandCall& call, Arguments<args::RestoreBlocked> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // Restoring the message and the choice to remove its rule travel in one request, so the page
    // needs no second command and gets a single success or failure for both.
    CO_TRY_VOID(co_await mail_core::engine::restore_blocked(state.engine, std::move(a.log_id),
                                                            a.remove_rule));
    co_return Null{};
}

}  // namespace orvanta::commands::handlers
