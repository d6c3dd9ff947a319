// The Inbox rule commands: listing, adding, changing and removing rules, counting
// what a set of conditions catches now, and applying a saved rule to the mail
// already in the Inbox. Checking a rule and applying it are the engine's.
#include <fmt/format.h>

#include "commands/account_check.h"
#include "commands/folder_commands.h"
#include "commands/handlers.h"
#include "engine/blocking.h"
#include "engine/rules.h"
#include "store/accounts.h"
#include "store/rules.h"
#include "store/uuid.h"
#include "text/utf8.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace engine_ns = mail_core::engine;
using mail_core::engine::run_store_call;
using mail_core::runtime::awaitable;
using mail_core::store::MailRule;
using mail_core::store::RuleAction;
using mail_core::store::RuleConditions;

namespace {

constexpr std::string_view kRuleGone = "找不到这条收件规则，可能已被删除";

bool has_control_char(std::string_view text) {
    for (char32_t c : mail_core::text::utf8_decode(text))
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    return false;
}

// A folder chosen from the server's list is a path that may hold the server's
// hierarchy delimiter, but never a control character; a new folder's name is
// typed and is held to the rules of create_folder. The path itself reaches the
// server only as a quoted IMAP argument.
Result<void> check_folder_text(const RuleAction& action) {
    if (const auto* folder = std::get_if<RuleAction::Folder>(&action.value)) {
        if (has_control_char(folder->path)) return fail("文件夹名称不能包含 / \\ * % \" 等字符");
    } else if (const auto* created = std::get_if<RuleAction::NewFolder>(&action.value)) {
        if (folder_name_has_refused_char(created->name))
            return fail("文件夹名称不能包含 / \\ * % \" 等字符");
    }
    return {};
}

// The conditions normalised and the action checked (a folder made sure on the
// servers), or the first refusal.
awaitable<Result<std::pair<RuleConditions, RuleAction>>> check_rule(
    std::shared_ptr<engine_ns::Engine> engine, std::optional<std::string> account_id,
    RuleConditions conditions, RuleAction action) {
    auto normalised = engine_ns::validate_rule_conditions(conditions);
    if (!normalised) co_return fail(normalised.error());
    if (auto text = check_folder_text(action); !text) co_return fail(text.error());
    auto checked = co_await engine_ns::validate_rule_action(engine, account_id, std::move(action));
    if (!checked) co_return fail(checked.error());
    co_return std::pair{std::move(*normalised), std::move(*checked)};
}

// The saved rule with the number of Inbox messages it was applied to when
// `apply` asks for it (0 otherwise); the rule stays saved if applying fails.
awaitable<Result<Json>> save_result(std::shared_ptr<engine_ns::Engine> engine, MailRule rule,
                                    bool apply) {
    std::int64_t affected = 0;
    if (apply) {
        auto applied = co_await engine_ns::apply_rule_to_existing(engine, rule);
        if (!applied) co_return fail(applied.error());
        affected = *applied;
    }
    Json out = Json::object();
    out["rule"] = json::to_json(rule);
    out["affected"] = affected;
    co_return out;
}

}  // namespace

awaitable<Result<Json>> list_rules(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto& store = *state->engine->store;
    auto rules = co_await run_store_call([&] { return mail_core::store::load_rules(store); });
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
    auto& engine = state->engine;

    if (auto ok = co_await require_account(*engine, *account_id); !ok) co_return fail(ok.error());
    auto checked =
        co_await check_rule(engine, *account_id, std::move(*conditions), std::move(*action));
    if (!checked) co_return fail(checked.error());
    MailRule rule;
    rule.id = mail_core::store::new_uuid();
    rule.account_id = *account_id;
    rule.enabled = true;
    rule.created_at = engine->now_millis();
    rule.conditions = std::move(checked->first);
    rule.action = std::move(checked->second);
    auto inserted = co_await run_store_call(
        [&] { return mail_core::store::insert_rule(*engine->store, rule); });
    if (!inserted) co_return fail(inserted.error());
    co_return co_await save_result(engine, std::move(rule), *apply);
}

awaitable<Result<Json>> update_rule(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto given = call.arg<MailRule>("rule");
    if (!given) co_return fail(given.error());
    auto apply = call.arg<bool>("applyExisting");
    if (!apply) co_return fail(apply.error());
    auto& engine = state->engine;

    auto stored = co_await run_store_call(
        [&] { return mail_core::store::get_rule(*engine->store, given->id); });
    if (!stored) co_return fail(stored.error());
    if (!*stored) co_return fail(std::string(kRuleGone));
    if (auto ok = co_await require_account(*engine, given->account_id); !ok)
        co_return fail(ok.error());
    auto checked = co_await check_rule(engine, given->account_id, std::move(given->conditions),
                                       std::move(given->action));
    if (!checked) co_return fail(checked.error());
    MailRule rule = std::move(**stored);
    rule.account_id = given->account_id;
    rule.enabled = given->enabled;
    rule.conditions = std::move(checked->first);
    rule.action = std::move(checked->second);
    auto updated = co_await run_store_call(
        [&] { return mail_core::store::update_rule_row(*engine->store, rule); });
    if (!updated) co_return fail(updated.error());
    if (!*updated) co_return fail(std::string(kRuleGone));
    co_return co_await save_result(engine, std::move(rule), *apply);
}

awaitable<Result<Json>> remove_rule(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("ruleId");
    if (!id) co_return fail(id.error());
    auto& store = *state->engine->store;
    auto deleted =
        co_await run_store_call([&] { return mail_core::store::delete_rule_row(store, *id); });
    if (!deleted) co_return fail(deleted.error());
    if (!*deleted) co_return fail(std::string(kRuleGone));
    co_return Json(nullptr);
}

awaitable<Result<Json>> preview_rule(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto conditions = call.arg<RuleConditions>("conditions");
    if (!conditions) co_return fail(conditions.error());
    auto account_id = call.optional_arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto& engine = state->engine;
    if (auto ok = co_await require_account(*engine, *account_id); !ok) co_return fail(ok.error());
    auto normalised = engine_ns::validate_rule_conditions(*conditions);
    if (!normalised) co_return fail(normalised.error());
    auto count = co_await run_store_call(
        [&] { return engine_ns::count_rule_matches(*engine, *normalised, view_of(*account_id)); });
    if (!count) co_return fail(count.error());
    co_return Json(*count);
}

}  // namespace orvanta::commands::handlers
