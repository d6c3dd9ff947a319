/*
 * Turns senders into block rules, moves or deletes the mail they catch, and keeps a log from which
 * a caught message can be restored. Matches are grouped by account and handed to the remote queue
 * together with a callback, which writes log entries and rule hits for the ids reported as
 * applied, so the log does not run ahead of the outcome. Restoring starts from a log entry, finds
 * the message on the server by its Message-ID, and touches the store after that move has
 * succeeded. Store work goes through run_store_call, while account sessions are awaited outside
 * it.
 */
#include "engine/rules/block_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/accounts/accounts.h"
#include "engine/core/blocking.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "engine/core/wakeups.h"
#include "engine/organising/message_ops.h"
#include "engine/organising/server_folders.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "model/uuid.h"
#include "store/accounts.h"
#include "store/block_list.h"
#include "store/folders.h"
#include "store/message_store.h"
#include "store/settings.h"
#include "text/case.h"

namespace mail_core::engine {

namespace {

using model::BlockAction;
using model::FolderRole;

// Shared by three cases: the folder cannot be selected, the search finds nothing, or the log entry
// has no Message-ID to search by.
constexpr std::string_view kNotOnServerText = "服务器上找不到这封邮件，可能已被清空";

// The view points into the caller's string, which must outlive it; the callers here keep theirs in
// the coroutine frame.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// Handles one account's caught messages by the block action: a move to its
// Trash or Junk folder, or for "delete" an expunge. Every caught message is
// handled, whatever its folder, so the count is the one the preview showed.
// Returns how many messages were handed on (those still stored). A store call.
Result<std::int64_t> block_account_messages(const std::shared_ptr<Engine>& engine,
                                            const std::string& account_id,
                                            const std::vector<std::string>& ids, BlockAction action,
                                            const std::string& rule_id) {
    std::vector<model::StoredMessage> messages;
    std::vector<BlockedMessage> candidates;
    for (const auto& id : ids) {
        auto m = TRY(store::load_message(*engine->store, id));
        // Gone since the matches were collected, so it is neither moved nor counted.
        if (!m) continue;
        // The log needs its own copy, taken before the message is moved into the list for the
        // queue.
        candidates.push_back({rule_id, *m});
        messages.push_back(std::move(*m));
    }
    if (messages.empty()) return 0;
    const auto handled = static_cast<std::int64_t>(messages.size());

    // Stays empty for a delete, so the log entries carry no folder id and restore_blocked turns
    // them down.
    std::optional<std::string> destination;
    RemoteOp op{RemoteOp::Expunge{}};
    if (action != BlockAction::delete_) {
        const auto role = action == BlockAction::junk ? FolderRole::junk : FolderRole::trash;
        auto folders = TRY(store::load_folders(*engine->store, std::string_view(account_id)));
        destination = model::role_folder_path(folders, role);
        op = RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Role{role}}}};
    }
    // The callback is made first because it has to travel with the job; it writes nothing until it
    // is called with the applied ids.
    auto done = log_applied_blocks(engine, account_id, std::move(candidates), destination, action);
    TRY(move_locally_and_queue(*engine, std::move(messages), op, std::move(done)));
    return handled;
}

// Moves the logged message back to the Inbox: SELECT of the folder it went to,
// a search by its Message-ID, UID MOVE; the session is logged out either way.
runtime::awaitable<Result<void>> move_back_to_inbox(std::shared_ptr<Engine> engine,
                                                    const model::Account& account,
                                                    const model::BlockLogEntry& entry) {
    // A failure here returns at once, as there is no session to log out yet.
    CO_TRY(auto session, co_await open_account_session(engine, account));
    // Both dest_folder_id and message_id_header are dereferenced without a test, so the caller
    // must have checked them, as restore_blocked does.
    const std::string folder = model::folder_path_of_id(entry.account_id, *entry.dest_folder_id);
    // Collects the outcome in place of early returns, so that every branch reaches the logout
    // below.
    Result<void> moved;
    if (auto selected = co_await imap::select_mailbox(session, folder); !selected) {
        moved = fail(ErrorKind::not_found, std::string(kNotOnServerText));
    } else {
        // The move gave the message a new UID in this folder and the log holds none, so the
        // Message-ID is what identifies it. If several messages carry it, all of them are moved
        // back.
        auto uids =
            co_await imap::search_by_header(session, "Message-ID", *entry.message_id_header);
        if (!uids) {
            moved = fail(uids.error());
        } else if (uids->empty()) {
            moved = fail(ErrorKind::not_found, std::string(kNotOnServerText));
        } else {
            auto back = co_await imap::uid_move_messages(session, *uids, "INBOX");
            if (!back) moved = fail(back.error());
        }
    }
    co_await imap::imap_logout(std::move(session));
    co_return moved;
}

}  // namespace

// Builds the callback for one account's job. It owns all it needs, since it runs after the caller
// has returned, and it records just the candidates whose ids were applied.
RemoteDone log_applied_blocks(std::shared_ptr<Engine> engine, std::string account_id,
                              std::vector<BlockedMessage> candidates,
                              std::optional<std::string> destination, BlockAction action) {
    return [engine = std::move(engine), account_id = std::move(account_id),
            candidates = std::move(candidates), destination = std::move(destination),
            action](std::set<std::string> applied) {
        std::vector<const BlockedMessage*> kept;
        std::set<std::string> headers;
        for (const auto& c : candidates) {
            // Tested before the header is remembered: if two copies share a Message-ID and the
            // second alone was applied, the first must not use up the header, or neither would be
            // logged.
            if (!applied.contains(c.message.summary.id)) continue;
            const auto& header = c.message.extra.message_id_header;
            // Copies of one mail, for example in two folders, give one entry and one hit. Messages
            // without a Message-ID cannot be compared and are each recorded.
            if (header && !headers.insert(*header).second) continue;
            // Points into the closure's own candidates, which outlive the record_blocked call
            // below.
            kept.push_back(&c);
        }
        if (!kept.empty()) record_blocked(*engine, account_id, kept, action, destination);
    };
}

// Writes a log entry and a rule hit for each message, all with the same time and destination
// folder.
void record_blocked(Engine& engine, const std::string& account_id,
                    const std::vector<const BlockedMessage*>& blocked, BlockAction action,
                    const std::optional<std::string>& destination) {
    // A clock reading before the epoch is recorded as 0.
    const std::int64_t now = std::max<std::int64_t>(engine.now_millis(), 0);
    std::optional<std::string> dest_folder_id;
    if (destination) dest_folder_id = model::folder_id_for(account_id, *destination);
    for (const auto* b : blocked) {
        const auto& s = b->message.summary;
        model::BlockLogEntry entry{model::new_uuid(),
                                   b->rule_id,
                                   account_id,
                                   s.from.email,
                                   s.subject,
                                   s.date,
                                   action,
                                   false,
                                   b->message.extra.message_id_header,
                                   dest_folder_id};
        // The mail has left its folder whatever happens here: a lost entry or hit
        // is logged, and there is nothing to undo.
        if (auto r = store::insert_block_log_entry(*engine.store, entry, now); !r)
            engine_log()->warn("写入拦截记录失败：{}", r.error());
        // Counted even when the entry above could not be written; the two do not depend on each
        // other.
        if (auto r = store::record_block_hit(*engine.store, b->rule_id, now); !r)
            engine_log()->warn("记录屏蔽规则命中失败：{}", r.error());
    }
}

// Derives the pattern from the selected messages and counts what it matches across all accounts,
// without storing a rule or moving anything.
runtime::awaitable<Result<BlockPreview>> preview_block(std::shared_ptr<Engine> engine,
                                                       std::vector<std::string> message_ids,
                                                       BlockScope scope) {
    auto& db = *engine->store;
    co_return co_await run_store_call([&]() -> Result<BlockPreview> {
        auto pattern = TRY(block_pattern_for_selection(db, message_ids, scope));
        auto matches = TRY(find_block_matches(db, pattern, std::nullopt));
        return BlockPreview{std::move(pattern), scope, static_cast<std::int64_t>(matches.size())};
    });
}

// Stores the rule first and then, if asked, handles the mail already there. These are separate
// store calls, so the rule remains when the second one fails.
runtime::awaitable<Result<model::SavedRule<model::BlockRule>>> block_senders(
    std::shared_ptr<Engine> engine, std::vector<std::string> message_ids, BlockScope scope,
    bool apply_existing, std::optional<std::string> account_id) {
    auto& db = *engine->store;
    CO_TRY_VOID(co_await require_named_account(*engine, account_id));
    CO_TRY(auto pattern, co_await run_store_call(
                             [&] { return block_pattern_for_selection(db, message_ids, scope); }));
    CO_TRY(auto rule, co_await run_store_call([&] {
               // Blocking the same pattern again for the same account gives back the existing
               // rule.
               return store::get_or_create_block_rule(db, pattern, view_of(account_id),
                                                      engine->now_millis());
           }));
    if (!apply_existing) co_return model::SavedRule<model::BlockRule>{std::move(rule), 0};

    CO_TRY(auto handled, co_await run_store_call([&]() -> Result<std::int64_t> {
               // Searches within the rule's own account, or in every account when none is named,
               // so that the mail handled fits the rule.
               auto matches = TRY(find_block_matches(db, pattern, view_of(account_id)));
               if (matches.empty()) return 0;
               auto settings = TRY(store::load_settings(db));
               // Destination folders and remote queues belong to an account, so each one's ids are
               // handled together.
               std::map<std::string, std::vector<std::string>> by_account;
               for (const auto& m : matches)
                   by_account[m.summary.account_id].push_back(m.summary.id);
               std::int64_t count = 0;
               for (const auto& [account, ids] : by_account) {
                   // An error ends the loop and the caller gets no count, although earlier
                   // accounts have been handed on by then.
                   auto r = TRY(block_account_messages(engine, account, ids, settings.block_action,
                                                       rule.id));
                   count += r;
               }
               return count;
           }));
    co_return model::SavedRule<model::BlockRule>{std::move(rule), handled};
}

runtime::awaitable<Result<model::BlockRule>> add_block_rule(std::shared_ptr<Engine> engine,
                                                            std::string typed,
                                                            std::optional<std::string> account_id) {
    // Parsed first, so mistyped text fails before the store is used.
    CO_TRY(auto pattern, parse_block_pattern(typed));
    CO_TRY_VOID(co_await require_named_account(*engine, account_id));
    auto& db = *engine->store;
    co_return co_await run_store_call([&] {
        return store::get_or_create_block_rule(db, pattern, view_of(account_id),
                                               engine->now_millis());
    });
}

// Sorts each line into added, existing or invalid. A malformed line is collected and the import
// goes on, whereas a store error ends it; blank lines are not counted at all.
runtime::awaitable<Result<BlockImport>> import_block_rules(std::shared_ptr<Engine> engine,
                                                           std::vector<std::string> lines,
                                                           std::optional<std::string> account_id) {
    CO_TRY_VOID(co_await require_named_account(*engine, account_id));
    auto& db = *engine->store;
    co_return co_await run_store_call([&]() -> Result<BlockImport> {
        BlockImport out;
        for (const auto& line : lines) {
            const auto trimmed = text::trim_unicode(line);
            if (trimmed.empty()) continue;
            auto pattern = parse_block_pattern(trimmed);
            if (!pattern) {
                out.invalid.push_back(trimmed);
                continue;
            }
            // Looked up first because get_or_create_block_rule does not tell a new rule from an
            // old one. A pattern listed twice in the same import therefore counts once as added
            // and once as existing.
            auto found = TRY(store::find_block_rule(db, *pattern, view_of(account_id)));
            if (found) {
                ++out.existing;
                continue;
            }
            TRY(store::get_or_create_block_rule(db, *pattern, view_of(account_id),
                                                engine->now_millis()));
            ++out.added;
        }
        return out;
    });
}

runtime::awaitable<Result<void>> remove_block_rule(std::shared_ptr<Engine> engine,
                                                   std::string rule_id) {
    auto& db = *engine->store;
    CO_TRY(auto deleted,
           co_await run_store_call([&] { return store::delete_block_rule_row(db, rule_id); }));
    // The store reports whether a row was deleted; an unknown id becomes a not_found error here.
    if (!deleted) co_return fail(ErrorKind::not_found, "找不到这条屏蔽规则");
    co_return Result<void>{};
}

runtime::awaitable<Result<std::vector<model::BlockRule>>> list_block_rules(
    std::shared_ptr<Engine> engine) {
    auto& db = *engine->store;
    co_return co_await run_store_call([&] { return store::load_block_rules(db); });
}

runtime::awaitable<Result<std::vector<model::BlockLogEntry>>> list_block_log(
    std::shared_ptr<Engine> engine, std::int64_t limit) {
    auto& db = *engine->store;
    // Keeps the limit between 1 and 100: 0 becomes 1 and 500 becomes 100.
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 100);
    co_return co_await run_store_call([&] { return store::load_block_log(db, clamped); });
}

// Checks the entry, moves the mail back on the server, then updates the store. With that order a
// failed move leaves the entry unrestored, so the user can try again.
runtime::awaitable<Result<void>> restore_blocked(std::shared_ptr<Engine> engine, std::string log_id,
                                                 bool remove_rule) {
    auto& db = *engine->store;
    CO_TRY(auto found,
           co_await run_store_call([&] { return store::get_block_log_entry(db, log_id); }));
    if (!found) co_return fail(ErrorKind::not_found, "找不到这条拦截记录");
    const model::BlockLogEntry entry = std::move(*found);
    // An expunged message has no copy to move back, and without a folder id there is nowhere to
    // look for one.
    if (entry.action == BlockAction::delete_ || !entry.dest_folder_id)
        co_return fail(ErrorKind::other, "这封邮件已被彻底删除，无法恢复");
    if (!entry.message_id_header)
        co_return fail(ErrorKind::not_found, std::string(kNotOnServerText));
    CO_TRY(auto account,
           co_await run_store_call([&] { return store::load_account(db, entry.account_id); }));
    if (!account) co_return fail(not_found(kAccountGoneText));

    // An entry already restored skips the move but still runs the store steps below, so a second
    // call can be used to remove the rule.
    if (!entry.restored) {
        auto moved = co_await move_back_to_inbox(engine, *account, entry);
        if (!moved) {
            // The failure is emitted as an event as well as returned, so listeners on the sink
            // learn of it too.
            engine->sink->emit({EngineEvent::OpFailed{
                fmt::format("恢复邮件失败：{}", moved.error()), moved.error().kind}});
            co_return fail(moved.error());
        }
    }
    CO_TRY_VOID(co_await run_store_call([&]() -> Result<void> {
        if (!entry.restored) {
            if (auto r = store::mark_block_log_restored(db, entry.id); !r) return r;
        }
        // The Message-ID is allowed whether or not the rule is removed, because the rule that
        // caught this message may stay in force.
        if (auto r = store::allow_message_id(db, *entry.message_id_header, engine->now_millis());
            !r)
            return r;
        if (remove_rule) {
            // Whether a row was really deleted is ignored: a rule removed earlier is no error
            // here, unlike in remove_block_rule.
            TRY(store::delete_block_rule_row(db, entry.rule_id));
        }
        return {};
    }));
    // The message was moved on the server and not in the local store, so a sync of this account is
    // requested to bring it into the local Inbox.
    request_sync_now(*engine, std::string_view(entry.account_id));
    co_return Result<void>{};
}

}  // namespace mail_core::engine
