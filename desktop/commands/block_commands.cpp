// The block-list commands: blocking the senders of selected messages (optionally
// handling their stored mail), previewing what a pattern catches, typed and
// imported patterns, removing a rule, the rule list and the log, and restoring a
// blocked message from the log back to the Inbox.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "commands/account_check.h"
#include "commands/handlers.h"
#include "engine/block_list.h"
#include "engine/blocking.h"
#include "engine/message_ops.h"
#include "engine/server_folders.h"
#include "engine/wakeups.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "store/accounts.h"
#include "store/block_list.h"
#include "store/folders.h"
#include "store/message_store.h"
#include "store/settings.h"
#include "text/case.h"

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
            return fail("unknown variant, expected `address` or `domain`");
        }
        return {};
    }
};

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace engine_ns = mail_core::engine;
namespace store = mail_core::store;
using engine_ns::BlockScope;
using engine_ns::run_store_call;
using mail_core::runtime::awaitable;

namespace {

Result<std::pair<BlockScope, std::string>> read_scope(CommandCall& call) {
    auto value = call.arg<ScopeArg>("scope");
    if (!value) return fail(value.error());
    return std::pair{value->scope, value->name};
}

// Handles one account's caught messages by the block action: a move to its
// Trash or Junk folder, or for "delete" an expunge of its Inbox mail only; mail
// in archive and other folders is never destroyed for good from here. Returns
// how many messages were handed on.
Result<std::int64_t> block_account_messages(const std::shared_ptr<engine_ns::Engine>& engine,
                                            const std::string& account_id,
                                            const std::vector<std::string>& ids,
                                            store::BlockAction action, const std::string& rule_id) {
    auto folders = store::load_folders(*engine->store, std::string_view(account_id));
    if (!folders) return fail(folders.error());
    std::map<std::string, store::FolderRole> roles;
    for (const auto& f : *folders) roles.emplace(f.id, f.role);
    auto path_of_role = [&](store::FolderRole role, std::string fallback) {
        for (const auto& f : *folders)
            if (f.role == role) return f.path;
        return fallback;
    };

    std::vector<store::StoredMessage> messages;
    std::vector<engine_ns::BlockCandidate> candidates;
    for (const auto& id : ids) {
        auto m = store::load_message(*engine->store, id);
        if (!m) return fail(m.error());
        if (!*m) continue;
        if (action == store::BlockAction::delete_) {
            auto role = roles.find((*m)->summary.folder_id);
            if (role == roles.end() || role->second != store::FolderRole::inbox) continue;
        }
        candidates.push_back({rule_id, **m});
        messages.push_back(std::move(**m));
    }
    if (messages.empty()) return 0;
    const auto handled = static_cast<std::int64_t>(messages.size());

    auto role_move = [](store::FolderRole role, const std::string& path) {
        return engine_ns::RemoteOp{engine_ns::RemoteOp::Move{
            engine_ns::MoveTarget{engine_ns::MoveTarget::Role{{role}, path}}}};
    };
    std::optional<std::string> destination;
    engine_ns::RemoteOp op{engine_ns::RemoteOp::Expunge{}};
    if (action == store::BlockAction::trash) {
        destination = path_of_role(store::FolderRole::trash, "Trash");
        op = role_move(store::FolderRole::trash, *destination);
    } else if (action == store::BlockAction::junk) {
        destination = path_of_role(store::FolderRole::junk, "Junk");
        op = role_move(store::FolderRole::junk, *destination);
    }
    auto done = engine_ns::record_blocked_moves(engine, account_id, std::move(candidates),
                                                destination, action);
    auto queued =
        engine_ns::move_locally_and_queue(*engine, std::move(messages), op, std::move(done));
    if (!queued) return fail(queued.error());
    return handled;
}

}  // namespace

awaitable<Result<Json>> block_senders(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto ids = call.arg<std::vector<std::string>>("messageIds");
    if (!ids) co_return fail(ids.error());
    auto scope = read_scope(call);
    if (!scope) co_return fail(scope.error());
    auto apply = call.arg<bool>("applyExisting");
    if (!apply) co_return fail(apply.error());
    auto account_id = call.optional_arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto& engine = state->engine;

    if (auto ok = co_await require_account(*engine, *account_id); !ok) co_return fail(ok.error());
    auto pattern = co_await run_store_call(
        [&] { return engine_ns::block_pattern_for_selection(*engine->store, *ids, scope->first); });
    if (!pattern) co_return fail(pattern.error());
    auto rule = co_await run_store_call([&] {
        return store::get_or_create_block_rule(*engine->store, *pattern, view_of(*account_id),
                                               engine->now_millis());
    });
    if (!rule) co_return fail(rule.error());

    std::int64_t affected = 0;
    if (*apply) {
        auto handled = co_await run_store_call([&]() -> Result<std::int64_t> {
            auto matches =
                engine_ns::find_block_matches(*engine->store, *pattern, view_of(*account_id));
            if (!matches) return fail(matches.error());
            if (matches->empty()) return 0;
            auto settings = store::load_settings(*engine->store);
            if (!settings) return fail(settings.error());
            std::map<std::string, std::vector<std::string>> by_account;
            for (const auto& m : *matches) by_account[m.summary.account_id].push_back(m.summary.id);
            std::int64_t handled_count = 0;
            for (const auto& [account, account_ids] : by_account) {
                auto r = block_account_messages(engine, account, account_ids,
                                                settings->block_action, rule->id);
                if (!r) return fail(r.error());
                handled_count += *r;
            }
            return handled_count;
        });
        if (!handled) co_return fail(handled.error());
        affected = *handled;
    }
    Json out = Json::object();
    out["rule"] = json::to_json(*rule);
    out["affected"] = affected;
    co_return out;
}

awaitable<Result<Json>> preview_block(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto ids = call.arg<std::vector<std::string>>("messageIds");
    if (!ids) co_return fail(ids.error());
    auto scope = read_scope(call);
    if (!scope) co_return fail(scope.error());
    auto& engine = state->engine;
    auto preview = co_await run_store_call([&]() -> Result<Json> {
        auto pattern = engine_ns::block_pattern_for_selection(*engine->store, *ids, scope->first);
        if (!pattern) return fail(pattern.error());
        auto matches = engine_ns::find_block_matches(*engine->store, *pattern, std::nullopt);
        if (!matches) return fail(matches.error());
        Json out = Json::object();
        out["pattern"] = *pattern;
        out["scope"] = scope->second;
        out["existingCount"] = static_cast<std::int64_t>(matches->size());
        return out;
    });
    co_return preview;
}

awaitable<Result<Json>> add_block_rule(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto typed = call.arg<std::string>("pattern");
    if (!typed) co_return fail(typed.error());
    auto account_id = call.optional_arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto pattern = engine_ns::parse_block_pattern(*typed);
    if (!pattern) co_return fail(pattern.error());
    auto& engine = state->engine;
    if (auto ok = co_await require_account(*engine, *account_id); !ok) co_return fail(ok.error());
    auto rule = co_await run_store_call([&] {
        return store::get_or_create_block_rule(*engine->store, *pattern, view_of(*account_id),
                                               engine->now_millis());
    });
    if (!rule) co_return fail(rule.error());
    co_return json::to_json(*rule);
}

awaitable<Result<Json>> remove_block_rule(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("ruleId");
    if (!id) co_return fail(id.error());
    auto& store = *state->engine->store;
    auto deleted =
        co_await run_store_call([&] { return store::delete_block_rule_row(store, *id); });
    if (!deleted) co_return fail(deleted.error());
    if (!*deleted) co_return fail("找不到这条屏蔽规则");
    co_return Json(nullptr);
}

awaitable<Result<Json>> import_block_rules(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto lines = call.arg<std::vector<std::string>>("lines");
    if (!lines) co_return fail(lines.error());
    auto account_id = call.optional_arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto& engine = state->engine;
    if (auto ok = co_await require_account(*engine, *account_id); !ok) co_return fail(ok.error());
    auto result = co_await run_store_call([&]() -> Result<Json> {
        std::int64_t added = 0, existing = 0;
        Json invalid = Json::array();
        for (const auto& line : *lines) {
            const auto trimmed = mail_core::text::trim_unicode(line);
            if (trimmed.empty()) continue;
            auto pattern = engine_ns::parse_block_pattern(trimmed);
            if (!pattern) {
                invalid.push_back(trimmed);
                continue;
            }
            auto found = store::find_block_rule(*engine->store, *pattern, view_of(*account_id));
            if (!found) return fail(found.error());
            if (*found) {
                ++existing;
                continue;
            }
            auto made = store::get_or_create_block_rule(*engine->store, *pattern,
                                                        view_of(*account_id), engine->now_millis());
            if (!made) return fail(made.error());
            ++added;
        }
        Json out = Json::object();
        out["added"] = added;
        out["existing"] = existing;
        out["invalid"] = std::move(invalid);
        return out;
    });
    co_return result;
}

awaitable<Result<Json>> list_blocklist(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto& store = *state->engine->store;
    auto rules = co_await run_store_call([&] { return store::load_block_rules(store); });
    if (!rules) co_return fail(rules.error());
    co_return json::to_json(*rules);
}

awaitable<Result<Json>> list_block_log(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto limit = call.arg<std::int64_t>("limit");
    if (!limit) co_return fail(limit.error());
    const std::int64_t clamped = std::clamp<std::int64_t>(*limit, 1, 100);
    auto& store = *state->engine->store;
    auto log = co_await run_store_call([&] { return store::load_block_log(store, clamped); });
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
    auto& engine = state->engine;
    constexpr std::string_view kNotOnServer = "服务器上找不到这封邮件，可能已被清空";

    auto entry = co_await run_store_call(
        [&] { return store::get_block_log_entry(*engine->store, *log_id); });
    if (!entry) co_return fail(entry.error());
    if (!*entry) co_return fail("找不到这条拦截记录");
    const store::BlockLogEntry e = std::move(**entry);
    if (e.action == store::BlockAction::delete_ || !e.dest_folder_id)
        co_return fail("这封邮件已被彻底删除，无法恢复");
    if (!e.message_id_header) co_return fail(std::string(kNotOnServer));
    auto account =
        co_await run_store_call([&] { return store::load_account(*engine->store, e.account_id); });
    if (!account) co_return fail(account.error());
    if (!*account) co_return fail(engine_ns::not_found(engine_ns::kAccountGoneText));

    if (!e.restored) {
        auto session = co_await engine_ns::open_account_session(engine, **account);
        if (!session) co_return fail(session.error());
        const std::string prefix = e.account_id + ":";
        const std::string folder = e.dest_folder_id->starts_with(prefix)
                                       ? e.dest_folder_id->substr(prefix.size())
                                       : *e.dest_folder_id;
        Result<void> moved;
        if (auto selected = co_await mail_core::imap::select_mailbox(*session, folder); !selected) {
            moved = fail(std::string(kNotOnServer));
        } else {
            auto uids = co_await mail_core::imap::search_by_header(*session, "Message-ID",
                                                                   *e.message_id_header);
            if (!uids) {
                moved = fail(uids.error());
            } else if (uids->empty()) {
                moved = fail(std::string(kNotOnServer));
            } else {
                moved = co_await mail_core::imap::uid_move_messages(*session, *uids, "INBOX");
            }
        }
        co_await mail_core::imap::imap_logout(std::move(*session));
        if (!moved) {
            engine->sink->emit(
                {engine_ns::EngineEvent::OpFailed{fmt::format("恢复邮件失败：{}", moved.error())}});
            co_return fail(moved.error());
        }
    }

    auto stored = co_await run_store_call([&]() -> Result<void> {
        if (!e.restored) {
            if (auto r = store::mark_block_log_restored(*engine->store, e.id); !r) return r;
        }
        if (auto r =
                store::allow_message_id(*engine->store, *e.message_id_header, engine->now_millis());
            !r)
            return r;
        if (*remove_rule) {
            auto r = store::delete_block_rule_row(*engine->store, e.rule_id);
            if (!r) return fail(r.error());
        }
        return {};
    });
    if (!stored) co_return fail(stored.error());
    engine_ns::request_sync_now(*engine, std::string_view(e.account_id));
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
