/*
 * Sorts stored-message records against an account's block list and inbox rules, then carries out
 * the matching actions on the server's Inbox. The rules are loaded first; each record is then
 * classified, and a match is queued in one of two lists; acting on the lists comes last, because
 * server commands are grouped by action rather than sent per message. Blocked mail is handled
 * before ruled mail, on the same session. Both passes share one result, whose retry floor sinks to
 * the lowest UID that could not be dealt with. Failures in these passes are reported through that
 * floor and events, not as an error result.
 */
#include "engine/sync/inbox_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "engine/core/blocking.h"
#include "engine/core/log.h"
#include "engine/organising/server_folders.h"
#include "engine/rules/block_list.h"
#include "engine/rules/rules.h"
#include "imap/commands.h"
#include "store/block_list.h"
#include "store/message_store.h"
#include "store/rules.h"
#include "store/settings.h"

namespace mail_core::engine {

namespace {

using model::FolderRole;

// Empty when the listing gave no folder for the role, which lets callers choose their own
// fallback.
std::optional<std::string> role_path(const FolderRoleMap& roles, FolderRole role) {
    if (auto it = roles.find(role); it != roles.end()) return it->second;
    return std::nullopt;
}

// The role's folder when the account has one, else its default name, created.
ActionTarget role_or_created(const FolderRoleMap& roles, FolderRole role) {
    // The flags decide what ensure_target does later: a listed folder needs no creation, while the
    // fallback name is marked both for creation and as a default name.
    if (auto found = role_path(roles, role)) return {*found, false};
    return {std::string(model::role_fallback_name(role)), true, true};
}

// The target's server path, made first when the account may not have it.
runtime::awaitable<Result<std::string>> ensure_target(imap::ImapSession& session,
                                                      const ActionTarget& target) {
    if (!target.create) co_return target.path;
    // A default folder's path is taken from the answer of ensure_default_folder, so callers must
    // use the returned path rather than target.path.
    if (target.default_name) co_return co_await ensure_default_folder(session, target.path);
    CO_TRY_VOID(co_await ensure_server_folder(session, target.path));
    co_return target.path;
}

// Creates the target when the account may not have it, then moves `uids` to it
// unless it is the Inbox itself. The destination's server path.
runtime::awaitable<Result<std::string>> move_to(imap::ImapSession& session,
                                                const std::string& inbox_path,
                                                std::vector<std::uint32_t> uids,
                                                const ActionTarget& target) {
    auto destination = co_await ensure_target(session, target);
    // An error and a destination equal to the Inbox both end here. In the second case no move is
    // sent, and the path is still answered as a success.
    if (!destination || *destination == inbox_path) co_return destination;
    CO_TRY_VOID(co_await imap::uid_move_messages(session, std::move(uids), *destination));
    co_return destination;
}

// Keeps the lowest UID over all calls: a floor of 120 with UIDs 130 and 115 becomes 115, and a
// later 118 leaves it there. The list must not be empty, since the minimum is dereferenced.
void lower_floor(InboxActionsDone& done, const std::vector<std::uint32_t>& uids) {
    const auto lowest = *std::min_element(uids.begin(), uids.end());
    done.retry_floor = done.retry_floor ? std::min(*done.retry_floor, lowest) : lowest;
}

}  // namespace

// Everything except junk maps to trash. Deletion has no target folder, so act_on_blocked branches
// off before calling this.
ActionTarget block_target(model::BlockAction action, const FolderRoleMap& roles) {
    return role_or_created(
        roles, action == model::BlockAction::junk ? FolderRole::junk : FolderRole::trash);
}

// Messages with equal keys share one server command, even when different rules matched them. The
// prefixes keep a folder named "archive" ("folder:archive") apart from the archive action
// ("archive").
std::string rule_group_key(const model::RuleAction& action) {
    using A = model::RuleAction;
    return std::visit(
        [](const auto& a) -> std::string {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::Folder>) return "folder:" + a.path;
            if constexpr (std::is_same_v<T, A::NewFolder>) return "new:" + a.name;
            if constexpr (std::is_same_v<T, A::Archive>) return "archive";
            if constexpr (std::is_same_v<T, A::MarkRead>) return "read";
            return "trash";
        },
        action.value);
}

// An empty answer means the action moves nothing and marks the mail read instead; act_on_ruled
// relies on that to tell the two cases apart.
std::optional<ActionTarget> rule_target(const model::RuleAction& action, const FolderPathSet& paths,
                                        const FolderRoleMap& roles) {
    using A = model::RuleAction;
    return std::visit(
        [&](const auto& a) -> std::optional<ActionTarget> {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::Folder>) {
                // The set holds the selectable folders of the listing, so a path missing from it
                // goes through the creation step before the move.
                if (paths.contains(a.path)) return ActionTarget{a.path, false};
                return ActionTarget{a.path, true};
            } else if constexpr (std::is_same_v<T, A::NewFolder>) {
                return ActionTarget{a.name, true};
            } else if constexpr (std::is_same_v<T, A::Archive>) {
                auto found = role_path(roles, FolderRole::archive);
                // Without an archive folder, the folder with the "all" role takes the mail before
                // a new one is considered.
                if (!found) found = role_path(roles, FolderRole::all);
                if (found) return ActionTarget{*found, false};
                // The archive finder's first name ("归档"), created when the
                // account has neither role.
                return ActionTarget{std::string(model::role_fallback_name(FolderRole::archive)),
                                    true, true};
            } else if constexpr (std::is_same_v<T, A::MarkRead>) {
                return std::nullopt;
            } else {
                return role_or_created(roles, FolderRole::trash);
            }
        },
        action.value);
}

Result<InboxActions> InboxActions::load(store::Store& store, std::string_view account_id) {
    InboxActions actions;
    auto blocks = TRY(store::load_block_rules_for_account(store, account_id));
    auto rules = TRY(store::load_enabled_rules(store, account_id));
    actions.block_rules_ = std::move(blocks);
    actions.rules_ = std::move(rules);
    return actions;
}

// Answers true when the record was queued, false when nothing matched. Block rules are tried
// before inbox rules and the first match ends the search, so a message lands in at most one list
// and gets a single action.
Result<bool> InboxActions::classify(store::Store& store, const model::StoredMessage& record,
                                    std::uint32_t uid) {
    const auto& message_id = record.extra.message_id_header;
    std::optional<bool> allowed;
    auto is_allowed = [&]() -> Result<bool> {
        // Without a Message-ID there is nothing to look up, so the message counts as not allowed
        // and the rules apply to it.
        if (!message_id) return false;
        // The answer is kept for the second rule list, so a message costs at most one lookup, and
        // none when both lists are empty.
        if (!allowed) {
            auto a = TRY(store::is_message_allowed(store, *message_id));
            allowed = a;
        }
        return *allowed;
    };
    if (!block_rules_.empty()) {
        auto a = TRY(is_allowed());
        if (!a) {
            auto candidates = block_candidate_addresses(record);
            for (const auto& rule : block_rules_) {
                if (block_rule_matches(rule.pattern, candidates)) {
                    blocked_.push_back({{rule.id, record}, uid});
                    return true;
                }
            }
        }
    }
    if (!rules_.empty()) {
        auto a = TRY(is_allowed());
        if (!a) {
            for (const auto& rule : rules_) {
                if (rule_conditions_match(rule.conditions, record.summary.from.email,
                                          record.summary.subject)) {
                    ruled_.push_back({rule.id, rule.action, record, uid});
                    return true;
                }
            }
        }
    }
    return false;
}

runtime::awaitable<InboxActionsDone> InboxActions::act(
    std::shared_ptr<Engine> engine, imap::ImapSession& session, const std::string& account_id,
    const std::string& inbox_path, const FolderPathSet& paths, const FolderRoleMap& roles) const {
    InboxActionsDone done;
    // The two passes are awaited in turn because they send commands on the same session. A failed
    // block pass does not stop the rules.
    done.blocked = co_await act_on_blocked(engine, session, account_id, inbox_path, roles, done);
    co_await act_on_ruled(engine, session, account_id, inbox_path, paths, roles, done);
    co_return done;
}

runtime::awaitable<std::uint64_t> InboxActions::act_on_blocked(
    std::shared_ptr<Engine> engine, imap::ImapSession& session, const std::string& account_id,
    const std::string& inbox_path, const FolderRoleMap& roles, InboxActionsDone& done) const {
    if (blocked_.empty()) co_return 0;
    auto settings = co_await run_store_call([&] { return store::load_settings(*engine->store); });
    // Settings that cannot be loaded fall back to trash, so a read error does not lead to
    // permanent deletion.
    const model::BlockAction action = settings ? settings->block_action : model::BlockAction::trash;
    std::vector<std::uint32_t> uids;
    for (const auto& b : blocked_) uids.push_back(b.uid);

    Result<void> acted;
    std::optional<std::string> destination;
    if (action == model::BlockAction::delete_) {
        // Each step runs only if the one before succeeded. The check comes first so that its
        // refusal leaves no message flagged as deleted.
        acted = co_await imap::check_expunge_safe(session, uids);
        if (acted) acted = co_await imap::uid_store_flags(session, uids, "\\Deleted", true);
        if (acted) acted = co_await imap::uid_expunge(session, uids);
    } else {
        auto moved = co_await move_to(session, inbox_path, uids, block_target(action, roles));
        if (moved) {
            destination = std::move(*moved);
        } else {
            acted = fail(moved.error());
        }
    }
    if (!acted) {
        engine->sink->emit(EngineEvent{EngineEvent::OpFailed{
            fmt::format("屏蔽处理失败，这些邮件仍在服务器收件箱中：{}", acted.error())}});
        // The whole list counts as unhandled, even if the failure came at a later step, and the
        // answer of 0 keeps these messages out of the blocked count.
        lower_floor(done, uids);
        co_return 0;
    }
    std::vector<const BlockedMessage*> logged;
    for (const auto& b : blocked_) logged.push_back(&b);
    co_await run_store_call([&] {
        // The destination stays empty for a deletion and otherwise holds the path the move step
        // answered.
        record_blocked(*engine, account_id, logged, action, destination);
        return 0;
    });
    co_return blocked_.size();
}

runtime::awaitable<void> InboxActions::act_on_ruled(
    std::shared_ptr<Engine> engine, imap::ImapSession& session, const std::string& account_id,
    const std::string& inbox_path, const FolderPathSet& paths, const FolderRoleMap& roles,
    InboxActionsDone& done) const {
    if (ruled_.empty()) co_return;
    auto& st = *engine->store;
    std::map<std::string, std::vector<const Ruled*>> groups;
    // The groups hold pointers into ruled_, which this const method leaves unchanged. The map
    // walks them in key order, not in the order the rules were loaded.
    for (const auto& r : ruled_) groups[rule_group_key(r.action)].push_back(&r);
    for (const auto& [key, members] : groups) {
        std::vector<std::uint32_t> uids;
        for (const auto* m : members) uids.push_back(m->uid);
        // Any member can stand for the group, because an equal key means an equal action and so
        // the same target.
        const auto target = rule_target(members.front()->action, paths, roles);
        const bool mark_read = !target;
        Result<void> acted;
        if (mark_read) {
            acted = co_await imap::uid_store_flags(session, uids, "\\Seen", true);
        } else if (auto moved = co_await move_to(session, inbox_path, uids, *target); !moved) {
            acted = fail(moved.error());
        }
        if (!acted) {
            engine_log()->warn("[{}] 收件规则处理失败：{}", account_id, acted.error());
            engine->sink->emit(EngineEvent{EngineEvent::OpFailed{
                fmt::format("收件规则处理失败，这些邮件仍在服务器收件箱中：{}", acted.error())}});
            lower_floor(done, uids);
            // Only this group is given up; the remaining groups still run, and the skipped one
            // records no rule hits.
            continue;
        }
        const std::int64_t now = std::max<std::int64_t>(engine->now_millis(), 0);
        // A message marked read is stored only here: one whose write fails is
        // fetched again next round, as after a failed STORE, or it would be lost.
        auto unstored = co_await run_store_call([&] {
            std::vector<std::uint32_t> failed;
            // Hits are counted per message under its own rule: two archive rules matching three
            // and two messages share one move of five but are credited with 3 and 2.
            for (const auto* m : members) {
                // A lost hit only leaves the rule's count short.
                if (auto r = store::record_rule_hits(st, m->rule_id, 1, now); !r)
                    engine_log()->warn("[{}] 记录收件规则命中失败：{}", account_id, r.error());
                // Moved mail gets no row from this step; the rest of the loop concerns mail that
                // stays in the Inbox.
                if (!mark_read) continue;
                auto seen = m->message;
                // The queued record dates from before the flag was set on the server, so the copy
                // is corrected to match before it is stored.
                seen.summary.seen = true;
                if (auto r = store::upsert_message(st, seen); !r) {
                    engine_log()->warn("[{}] 保存邮件失败：{}", account_id, r.error());
                    failed.push_back(m->uid);
                }
            }
            return failed;
        });
        // The check is required, as lower_floor cannot take an empty list. Here just the UIDs
        // whose write failed lower the floor, not the whole group.
        if (!unstored.empty()) lower_floor(done, unstored);
    }
}

}  // namespace mail_core::engine
