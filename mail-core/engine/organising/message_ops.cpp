// Selections turned into local changes plus queued server work.
#include "engine/organising/message_ops.h"

#include <algorithm>
#include <functional>

#include "engine/core/blocking.h"
#include "engine/core/remote_queue.h"
#include "engine/drafts/local_drafts.h"
#include "model/uuid.h"
#include "search/queries.h"
#include "store/folders.h"
#include "store/message_store.h"
#include "store/pending_remote.h"

namespace mail_core::engine {

// Turns selected message ids into local store changes, Changed events and jobs for the accounts'
// server queues. Flag changes rewrite the rows and give the queue copies taken beforehand; moves
// and expunges persist their jobs first, then delete the rows and dispatch last. Pinning and
// snoozing touch the store only. The coroutines wrap this work in run_store_call, because the
// helpers they share read and write the store directly. Trashing combines the pieces: drafts are
// deleted, messages outside the trash are moved, and those already in it are expunged.
Result<std::map<std::string, std::vector<std::string>>> load_selected_messages(
    Engine& engine, const std::vector<std::string>& ids) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& id : ids) {
        auto m = TRY(store::load_message(*engine.store, id));
        if (m) out[m->summary.account_id].push_back(id);
    }
    if (out.empty()) return fail(ErrorKind::other, "没有选中邮件");
    return out;
}

void emit_changed_folders(Engine& engine,
                          const std::map<std::string, std::vector<std::string>>& changed) {
    for (const auto& [account_id, ids] : changed) {
        // A copy, because the callers still need the map: they pass it on to dispatch_remote_jobs
        // after this call.
        auto folders = ids;
        // std::unique drops only neighbouring repeats, so the sort has to come first: [b, a, b]
        // becomes [a, b, b] and then [a, b].
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        engine.sink->emit(EngineEvent{EngineEvent::Changed{account_id, std::move(folders)}});
    }
}

namespace {

// Sets one flag field of the stored messages, announces their folders and queues
// the server's flag change; shared by the \Seen and \Flagged changes.
Result<void> set_flag_and_queue(Engine& engine, const std::vector<std::string>& ids,
                                bool model::MessageSummary::*field, const char* flag, bool value,
                                bool report_changed, RemoteDone on_done) {
    std::vector<model::StoredMessage> copies;
    std::map<std::string, std::vector<std::string>> changed;
    for (const auto& id : ids) {
        auto m = TRY(store::load_message(*engine.store, id));
        if (!m) continue;
        // Copied before the flag is written, so the queue receives the row as it was. Marking an
        // unread message read dispatches a copy with seen false while the store holds true;
        // copying after the assignment would lose the state needed to put the row back.
        copies.push_back(*m);
        // One entry per message, so a folder can repeat here; emit_changed_folders removes the
        // repeats for the event.
        changed[m->summary.account_id].push_back(m->summary.folder_id);
        m->summary.*field = value;
        TRY(store::upsert_message(*engine.store, *m));
    }
    emit_changed_folders(engine, changed);
    // The last argument is empty because no job was enqueued beforehand, unlike in
    // move_locally_and_queue, which hands over the ids of its persisted jobs.
    dispatch_remote_jobs(engine, std::move(copies), RemoteOp{RemoteOp::Flag{value, flag}},
                         report_changed ? std::optional(std::move(changed)) : std::nullopt,
                         std::move(on_done), std::nullopt);
    return {};
}

}  // namespace

Result<void> set_seen_and_queue(Engine& engine, const std::vector<std::string>& ids, bool seen,
                                bool report_changed, RemoteDone on_done) {
    return set_flag_and_queue(engine, ids, &model::MessageSummary::seen, "\\Seen", seen,
                              report_changed, std::move(on_done));
}

namespace {

// Works account by account and stops at the first failure, so accounts handled before it keep
// their local removal and their queued jobs. A selection with no stored message is an error here,
// raised by load_selected_messages; callers that may have an empty list must check first.
Result<void> move_selection(Engine& engine, const std::vector<std::string>& ids,
                            const RemoteOp& op) {
    auto groups = TRY(load_selected_messages(engine, ids));
    for (const auto& [account_id, account_ids] : groups) {
        std::vector<model::StoredMessage> copies;
        for (const auto& id : account_ids) {
            // Loaded again because the grouping keeps only ids, while the queue needs whole rows.
            // A row that is gone by now is skipped, and if none is left for the account
            // move_locally_and_queue returns success without a job.
            auto m = TRY(store::load_message(*engine.store, id));
            if (m) copies.push_back(std::move(*m));
        }
        auto moved = move_locally_and_queue(engine, std::move(copies), op, nullptr);
        if (!moved) return moved;
    }
    return {};
}

}  // namespace

Result<void> move_locally_and_queue(Engine& engine, std::vector<model::StoredMessage> messages,
                                    const RemoteOp& op, RemoteDone on_done) {
    if (messages.empty()) return {};
    // Persisted before any row is deleted: if the process stops in between, the move is still on
    // record. In the other order the rows could vanish with no job left to carry the move to the
    // server.
    auto job_ids = TRY(enqueue_remote_jobs(engine, op, messages));
    std::vector<std::string> ids;
    std::map<std::string, std::vector<std::string>> changed;
    // Ids and folders are collected now because the messages are moved into the dispatch below,
    // and the rows that name their folders are deleted before the event goes out.
    for (const auto& m : messages) {
        ids.push_back(m.summary.id);
        changed[m.summary.account_id].push_back(m.summary.folder_id);
    }
    auto deleted = store::delete_message_row(*engine.store, ids);
    if (!deleted) {
        // The local change failed: the persisted jobs must not run at the next start.
        for (const auto& [account, job_id] : job_ids) forget_pending_remote_job(engine, job_id);
        return fail(deleted.error());
    }
    emit_changed_folders(engine, changed);
    // Dispatched last, once the local delete has succeeded. The full rows go along, since the
    // store no longer has them and a failed job needs them to restore the messages.
    dispatch_remote_jobs(engine, std::move(messages), op, std::move(changed), std::move(on_done),
                         std::move(job_ids));
    return {};
}

runtime::awaitable<Result<void>> set_seen_flags(std::shared_ptr<Engine> engine,
                                                std::vector<std::string> ids, bool seen,
                                                std::shared_ptr<AppliedSet> applied) {
    co_return co_await run_store_call([&]() -> Result<void> {
        // With nobody collecting results, one call can cover all accounts, as set_flag_and_queue
        // groups the folders by account itself.
        if (!applied) return set_seen_and_queue(*engine, ids, seen, true, nullptr);
        // A callback goes with one job only: one call per account, each with its own.
        std::map<std::string, std::vector<std::string>> by_account;
        // Regroups the selection by account and keeps its order within each: a1, b1, a2 becomes a:
        // [a1, a2] and b: [b1]. Ids without a stored row drop out, so an entirely missing
        // selection succeeds without doing anything.
        for (const auto& id : ids) {
            auto m = TRY(store::load_message(*engine->store, id));
            if (m) by_account[m->summary.account_id].push_back(id);
        }
        for (const auto& [account_id, account_ids] : by_account) {
            auto marked =
                set_seen_and_queue(*engine, account_ids, seen, true, collect_applied_ids(applied));
            if (!marked) return marked;
        }
        return {};
    });
}

runtime::awaitable<Result<void>> set_flagged_flags(std::shared_ptr<Engine> engine,
                                                   std::vector<std::string> ids, bool flagged) {
    co_return co_await run_store_call([&] {
        return set_flag_and_queue(*engine, ids, &model::MessageSummary::flagged, "\\Flagged",
                                  flagged, true, nullptr);
    });
}

runtime::awaitable<Result<void>> move_to_role_folder(std::shared_ptr<Engine> engine,
                                                     std::vector<std::string> ids,
                                                     model::FolderRole role) {
    // The target is given as a role, not a path, because one selection can span accounts whose
    // trash or junk folders have different server paths; the same op then serves every account.
    const RemoteOp op{RemoteOp::Move{MoveTarget{MoveTarget::Role{role}}}};
    co_return co_await run_store_call([&] { return move_selection(*engine, ids, op); });
}

namespace {

// Rewrites each found message with `change` applied, in the order given; with
// `announce` a Changed event for its account and folder follows each row.
// Missing rows are skipped; the first store failure ends the loop.
Result<void> change_locally(Engine& engine, const std::vector<std::string>& ids,
                            const std::function<void(model::MessageSummary&)>& change,
                            bool announce) {
    // Purely local: no remote job is queued, so pins and snoozes never reach the server from here.
    // Rows rewritten before a store failure keep their change.
    for (const auto& id : ids) {
        auto m = TRY(store::load_message(*engine.store, id));
        if (!m) continue;
        change(m->summary);
        TRY(store::upsert_message(*engine.store, *m));
        if (announce) {
            engine.sink->emit(
                EngineEvent{EngineEvent::Changed{m->summary.account_id, {m->summary.folder_id}}});
        }
    }
    return {};
}

// The stored rows of `ids`, missing ones left out.
Result<std::vector<model::StoredMessage>> load_rows(Engine& engine,
                                                    const std::vector<std::string>& ids) {
    std::vector<model::StoredMessage> out;
    for (const auto& id : ids) {
        auto m = TRY(store::load_message(*engine.store, id));
        if (m) out.push_back(std::move(*m));
    }
    return out;
}

// trash's first pass: local drafts deleted at once, the other messages split by
// whether they already lie in a trash folder.
struct TrashLists {
    std::vector<std::string> move;
    std::vector<std::string> delete_for_good;
};
// Does more than sort: drafts are deleted during this pass, and they stay deleted if a later id
// fails. Given a draft, an inbox message and a message in the trash, it deletes the first, puts
// the second in move and the third in delete_for_good.
Result<TrashLists> sort_for_trash(Engine& engine, const std::vector<std::string>& ids) {
    TrashLists lists;
    for (const auto& id : ids) {
        // Tested before the store lookup, since a draft is recognised by the form of its id alone
        // and must not end up in either list, both of which lead to server work.
        if (auto draft_id = model::local_draft_id(id)) {
            TRY(delete_local_draft(engine, *draft_id));
            continue;
        }
        auto m = TRY(store::load_message(*engine.store, id));
        if (!m) continue;
        auto role = TRY(folder_role(engine, m->summary.folder_id));
        (role == model::FolderRole::trash ? lists.delete_for_good : lists.move).push_back(id);
    }
    return lists;
}

}  // namespace

runtime::awaitable<Result<void>> set_pinned(std::shared_ptr<Engine> engine,
                                            std::vector<std::string> ids, bool pinned) {
    co_return co_await run_store_call([&] {
        return change_locally(
            *engine, ids, [&](model::MessageSummary& s) { s.pinned = pinned; }, true);
    });
}

// A new time replaces an earlier one, and the value is stored as given, without a check that it
// lies in the future.
runtime::awaitable<Result<void>> snooze(std::shared_ptr<Engine> engine,
                                        std::vector<std::string> ids, std::int64_t until) {
    co_return co_await run_store_call([&] {
        return change_locally(
            *engine, ids, [&](model::MessageSummary& s) { s.snooze_until = until; }, true);
    });
}

runtime::awaitable<Result<void>> unsnooze(std::shared_ptr<Engine> engine,
                                          std::vector<std::string> ids) {
    co_return co_await run_store_call([&] {
        // Announce is false, so unlike snooze this emits no Changed event; the caller learns the
        // outcome from the result alone.
        return change_locally(
            *engine, ids, [](model::MessageSummary& s) { s.snooze_until.reset(); }, false);
    });
}

runtime::awaitable<Result<void>> trash_messages(std::shared_ptr<Engine> engine,
                                                std::vector<std::string> ids) {
    CO_TRY(auto lists, co_await run_store_call([&] { return sort_for_trash(*engine, ids); }));
    // The guard is needed because moving an empty list fails with the "nothing selected" error. A
    // selection of drafts only, or of messages already in the trash, would otherwise report
    // failure and never reach the expunge below.
    if (!lists.move.empty()) {
        CO_TRY_VOID(
            co_await move_to_role_folder(engine, std::move(lists.move), model::FolderRole::trash));
    }
    if (lists.delete_for_good.empty()) co_return Result<void>{};
    // Runs after the move, so a failed move returns before anything is expunged. As with moves,
    // the rows leave the store at once and the server follows through the queue.
    co_return co_await run_store_call([&]() -> Result<void> {
        auto rows = TRY(load_rows(*engine, lists.delete_for_good));
        std::map<std::string, std::vector<model::StoredMessage>> by_account;
        for (auto& m : rows) by_account[m.summary.account_id].push_back(std::move(m));
        for (auto& [account, messages] : by_account) {
            auto done = move_locally_and_queue(*engine, std::move(messages),
                                               RemoteOp{RemoteOp::Expunge{}}, nullptr);
            if (!done) return done;
        }
        return {};
    });
}

runtime::awaitable<Result<void>> mark_spam(std::shared_ptr<Engine> engine,
                                           std::vector<std::string> ids) {
    co_return co_await move_to_role_folder(engine, std::move(ids), model::FolderRole::junk);
}

runtime::awaitable<Result<void>> move_messages(std::shared_ptr<Engine> engine,
                                               std::vector<std::string> ids,
                                               std::string folder_id) {
    co_return co_await run_store_call([&]() -> Result<void> {
        auto folder = TRY(store::load_folder(*engine->store, folder_id));
        if (!folder) return fail(ErrorKind::not_found, "目标文件夹不存在");
        const auto& target = folder->folder;
        auto groups = TRY(load_selected_messages(*engine, ids));
        // Every account is checked before anything is moved, so a mixed selection is refused
        // whole. A target path means something only on its own account's server.
        for (const auto& [account, account_ids] : groups) {
            if (account != target.account_id)
                return fail(ErrorKind::other, "不能把其他账号的邮件移动到这个文件夹");
        }
        // Taking the first group is enough: load_selected_messages never returns an empty map, and
        // the loop above has returned if any group belongs to another account.
        auto rows = TRY(load_rows(*engine, groups.begin()->second));
        const RemoteOp op{RemoteOp::Move{MoveTarget{MoveTarget::Path{target.path}}}};
        return move_locally_and_queue(*engine, std::move(rows), op, nullptr);
    });
}

runtime::awaitable<Result<std::int64_t>> mark_all_read(std::shared_ptr<Engine> engine,
                                                       search::MailboxRef mailbox,
                                                       std::optional<std::string> search_text) {
    CO_TRY(auto ids, co_await run_store_call([&] {
               return search::unread_ids_in_view(*engine->store, mailbox, search_text,
                                                 engine->now_millis());
           }));
    // Nothing unread counts as success with 0.
    if (ids.empty()) co_return std::int64_t{0};
    // Counted before the ids are moved away. It is the number of unread messages found in the
    // view, not the number the server has confirmed; set_seen_and_wait is the variant that waits.
    const auto count = static_cast<std::int64_t>(ids.size());
    CO_TRY_VOID(co_await set_seen_flags(engine, std::move(ids), true));
    co_return count;
}

runtime::awaitable<Result<std::int64_t>> set_seen_and_wait(std::shared_ptr<Engine> engine,
                                                           std::vector<std::string> ids,
                                                           bool seen) {
    auto applied = std::make_shared<AppliedSet>();
    // The ids are passed as a copy because the wait and the count below still need them. The
    // shared set is filled by the jobs' callbacks, which run after this call has returned.
    CO_TRY_VOID(co_await set_seen_flags(engine, ids, seen, applied));
    co_await await_message_queues_idle(*engine, ids);
    // Read only after the queues are idle, and under the lock the set shares with its writers. The
    // result counts requested ids found in the set: three asked for and two recorded gives 2,
    // without an error for the third.
    std::lock_guard lock(applied->mutex);
    co_return static_cast<std::int64_t>(
        std::ranges::count_if(ids, [&](const auto& id) { return applied->ids.contains(id); }));
}

}  // namespace mail_core::engine
