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
    CO_TRY(auto state, call.state());
    CO_TRY(auto ids, call.arg<std::vector<std::string>>("messageIds"));
    CO_TRY(auto scope, call.arg<ScopeArg>("scope"));
    CO_TRY(auto apply, call.arg<bool>("applyExisting"));
    CO_TRY(auto account_id, call.optional_arg<std::string>("accountId"));
    CO_TRY(auto saved,
           co_await mail_core::engine::block_senders(state.engine, std::move(ids), scope.scope,
                                                     apply, std::move(account_id)));
    co_return json::to_json(saved);
}

awaitable<Result<Json>> preview_block(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto ids, call.arg<std::vector<std::string>>("messageIds"));
    CO_TRY(auto scope, call.arg<ScopeArg>("scope"));
    CO_TRY(auto preview,
           co_await mail_core::engine::preview_block(state.engine, std::move(ids), scope.scope));
    Json out = Json::object();
    out["pattern"] = preview.pattern;
    out["scope"] = scope.name;
    out["existingCount"] = preview.existing_count;
    co_return out;
}

awaitable<Result<Json>> add_block_rule(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto typed, call.arg<std::string>("pattern"));
    CO_TRY(auto account_id, call.optional_arg<std::string>("accountId"));
    CO_TRY(auto rule, co_await mail_core::engine::add_block_rule(state.engine, std::move(typed),
                                                                 std::move(account_id)));
    co_return json::to_json(rule);
}

awaitable<Result<Json>> remove_block_rule(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("ruleId"));
    CO_TRY_VOID(co_await mail_core::engine::remove_block_rule(state.engine, std::move(id)));
    co_return Json(nullptr);
}

awaitable<Result<Json>> import_block_rules(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto lines, call.arg<std::vector<std::string>>("lines"));
    CO_TRY(auto account_id, call.optional_arg<std::string>("accountId"));
    CO_TRY(auto imported, co_await mail_core::engine::import_block_rules(
                              state.engine, std::move(lines), std::move(account_id)));
    Json out = Json::object();
    out["added"] = imported.added;
    out["existing"] = imported.existing;
    out["invalid"] = json::to_json(imported.invalid);
    co_return out;
}

awaitable<Result<Json>> list_blocklist(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto rules, co_await mail_core::engine::list_block_rules(state.engine));
    co_return json::to_json(rules);
}

awaitable<Result<Json>> list_block_log(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto limit, call.arg<std::int64_t>("limit"));
    CO_TRY(auto log, co_await mail_core::engine::list_block_log(state.engine, limit));
    co_return json::to_json(log);
}

awaitable<Result<Json>> restore_blocked(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto log_id, call.arg<std::string>("logId"));
    CO_TRY(auto remove_rule, call.arg<bool>("removeRule"));
    CO_TRY_VOID(
        co_await mail_core::engine::restore_blocked(state.engine, std::move(log_id), remove_rule));
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
