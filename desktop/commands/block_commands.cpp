// The block-list commands: blocking the senders of selected messages (optionally
// handling their stored mail), previewing what a pattern catches, typed and
// imported patterns, removing a rule, the rule list and the log, and restoring a
// blocked message from the log back to the Inbox.
#include "commands/handlers.h"
#include "engine/api/rules.h"

namespace orvanta::commands {

// The `scope` argument: "address" or "domain", or a one-key object naming the
// variant.
struct ScopeArg {
    mail_core::engine::BlockScope scope = mail_core::engine::BlockScope::address;
    std::string name;
};

}  // namespace orvanta::commands

template <>
struct mail_core::model::json::JsonCodec<orvanta::commands::ScopeArg> {
    static Json write(const orvanta::commands::ScopeArg& s) { return Json(s.name); }
    static Result<void> read(const Json& j, orvanta::commands::ScopeArg& out, const Path&) {
        std::string name;
        if (j.is_string()) {
            name = j.get<std::string>();
        } else if (j.is_object() && j.size() == 1) {
            name = j.begin().key();
        }
        if (name == "address") {
            out = {mail_core::engine::BlockScope::address, name};
        } else if (name == "domain") {
            out = {mail_core::engine::BlockScope::domain, name};
        } else {
            return fail(mail_core::ErrorKind::other,
                        "unknown variant, expected `address` or `domain`");
        }
        return {};
    }
};

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
using mail_core::runtime::awaitable;

awaitable<Result<Json>> block_senders(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto ids = call.arg<std::vector<std::string>>("messageIds");
    if (!ids) co_return fail(ids.error());
    auto scope = call.arg<ScopeArg>("scope");
    if (!scope) co_return fail(scope.error());
    auto apply = call.arg<bool>("applyExisting");
    if (!apply) co_return fail(apply.error());
    auto account_id = call.optional_arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto saved = co_await mail_core::engine::block_senders(
        state->engine, std::move(*ids), scope->scope, *apply, std::move(*account_id));
    if (!saved) co_return fail(saved.error());
    co_return json::to_json(*saved);
}

awaitable<Result<Json>> preview_block(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto ids = call.arg<std::vector<std::string>>("messageIds");
    if (!ids) co_return fail(ids.error());
    auto scope = call.arg<ScopeArg>("scope");
    if (!scope) co_return fail(scope.error());
    auto preview =
        co_await mail_core::engine::preview_block(state->engine, std::move(*ids), scope->scope);
    if (!preview) co_return fail(preview.error());
    Json out = Json::object();
    out["pattern"] = preview->pattern;
    out["scope"] = scope->name;
    out["existingCount"] = preview->existing_count;
    co_return out;
}

awaitable<Result<Json>> add_block_rule(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto typed = call.arg<std::string>("pattern");
    if (!typed) co_return fail(typed.error());
    auto account_id = call.optional_arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto rule = co_await mail_core::engine::add_block_rule(state->engine, std::move(*typed),
                                                           std::move(*account_id));
    if (!rule) co_return fail(rule.error());
    co_return json::to_json(*rule);
}

awaitable<Result<Json>> remove_block_rule(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("ruleId");
    if (!id) co_return fail(id.error());
    auto removed = co_await mail_core::engine::remove_block_rule(state->engine, std::move(*id));
    if (!removed) co_return fail(removed.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> import_block_rules(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto lines = call.arg<std::vector<std::string>>("lines");
    if (!lines) co_return fail(lines.error());
    auto account_id = call.optional_arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto imported = co_await mail_core::engine::import_block_rules(state->engine, std::move(*lines),
                                                                   std::move(*account_id));
    if (!imported) co_return fail(imported.error());
    Json out = Json::object();
    out["added"] = imported->added;
    out["existing"] = imported->existing;
    out["invalid"] = json::to_json(imported->invalid);
    co_return out;
}

awaitable<Result<Json>> list_blocklist(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto rules = co_await mail_core::engine::list_block_rules(state->engine);
    if (!rules) co_return fail(rules.error());
    co_return json::to_json(*rules);
}

awaitable<Result<Json>> list_block_log(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto limit = call.arg<std::int64_t>("limit");
    if (!limit) co_return fail(limit.error());
    auto log = co_await mail_core::engine::list_block_log(state->engine, *limit);
    if (!log) co_return fail(log.error());
    co_return json::to_json(*log);
}

awaitable<Result<Json>> restore_blocked(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto log_id = call.arg<std::string>("logId");
    if (!log_id) co_return fail(log_id.error());
    auto remove_rule = call.arg<bool>("removeRule");
    if (!remove_rule) co_return fail(remove_rule.error());
    auto restored = co_await mail_core::engine::restore_blocked(state->engine, std::move(*log_id),
                                                                *remove_rule);
    if (!restored) co_return fail(restored.error());
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
