// The folder sync: one call per folder and round (or per change the Inbox watch
// sees). The sync state moves forward in the same transaction as every batch
// that is stored, so an interrupted call resumes where it stopped; once any
// message waits for a block or rule action, only the final save moves it.
//
// What to fetch is decided by the fetch plan (fetch_plan.h), the headers come
// through the two-lane pipeline (header_fetch.h), and caught Inbox mail is acted
// on by the Inbox actions (inbox_actions.h); this file keeps the folder's row,
// the server and store look-ups the plan is made from (the Inbox's UIDs by
// position among them), the per-message processing, the backfill's store side,
// the reset and the completion.
#include "engine/sync/folder_sync.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "engine/core/blocking.h"
#include "engine/core/log.h"
#include "engine/drafts/sent_copy.h"
#include "engine/sync/fetch_plan.h"
#include "engine/sync/header_fetch.h"
#include "engine/sync/inbox_actions.h"
#include "engine/sync/message_records.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "store/folders.h"
#include "store/kv.h"
#include "store/message_store.h"
#include "store/pending_remote.h"
#include "store/settings.h"

namespace mail_core::engine {

namespace {

using model::FolderRole;

// The marks of a message kept across a UIDVALIDITY reset, by Message-ID.
struct Carried {
    bool pinned = false;
    std::optional<std::int64_t> snooze_until;
};

}  // namespace
}  // namespace mail_core::engine

template <>
struct mail_core::model::json::JsonRecord<mail_core::engine::Carried> {
    static inline const auto fields = std::tuple{
        with_default("pinned", &engine::Carried::pinned, false),
        nullable("snoozeUntil", &engine::Carried::snooze_until),
    };
};

namespace mail_core::engine {
namespace {

// Everything one call works with; dropped at its end. While the headers are
// fetched, only the storing lane touches it.
struct FolderRun {
    std::string account_id;
    std::string folder_id;
    imap::ListedMailbox folder;
    imap::MailboxStatus status;
    std::uint32_t cursor = 0;
    bool fresh = false;
    std::map<std::string, Carried> carried;
    bool carried_kept = false;  // `carried` is also in the kv table
    InboxActions actions;       // empty but for the Inbox
    std::vector<model::StoredMessage> candidates;
    std::int64_t now = 0;

    bool inbox() const { return folder.role == FolderRole::inbox; }
    const std::string& name() const { return folder.name; }
};

std::string uid_list_text(const std::vector<std::uint32_t>& uids) {
    return fmt::format("[{}]", fmt::join(uids, ", "));
}

// Writes the folder's row with the server's name and role and the sync state
// as stored; answers that state, none for a folder never seen.
runtime::awaitable<Result<std::optional<StoredSyncState>>> keep_folder_row(store::Store& st,
                                                                           const FolderRun& run) {
    CO_TRY(auto stored,
           co_await run_store_call([&] { return store::load_folder(st, run.folder_id); }));
    store::StoredFolder row;
    row.folder = {
        run.folder_id, run.account_id, run.folder.name, run.folder.path, run.folder.role, 0, 0};
    std::optional<StoredSyncState> state;
    if (stored) {
        row.uidvalidity = stored->uidvalidity;
        row.last_uid = stored->last_uid;
        state = StoredSyncState{row.uidvalidity, row.last_uid};
    }
    CO_TRY_VOID(co_await run_store_call([&] { return store::upsert_folder(st, row); }));
    co_return state;
}

// The Inbox's newest messages by position, for servers whose UIDNEXT lags: the
// UIDs above the cursor among them. A failed fetch is only logged.
runtime::awaitable<std::vector<std::uint32_t>> inbox_uids_by_position(imap::ImapSession& session,
                                                                      const FolderRun& run) {
    auto newest =
        co_await imap::fetch_uids_by_sequence(session, run.status.exists, kInboxSequenceCheck);
    if (!newest) {
        engine_log()->warn("按序号核对收件箱失败：{}", newest.error());
        co_return std::vector<std::uint32_t>{};
    }
    auto found = uids_above_cursor(std::move(*newest), run.cursor);
    if (!found.empty()) {
        engine_log()->info("收件箱按序号发现新邮件 UID {}（游标 {}，服务器报 UIDNEXT {}）",
                           uid_list_text(found), run.cursor, run.status.uidnext);
    }
    co_return found;
}

// The per-message processing of the turns the storing lane hands over together,
// in the order fetched, written in one transaction together with the sync state
// when it moves it (no message waits for a block or rule action). Answers
// whether the state moved. A store call.
Result<bool> store_turn(store::Store& st, FolderRun& run, FetchedTurn& fetched) {
    const auto& batch = fetched.headers;
    if (batch.empty()) return false;
    std::vector<std::uint32_t> uids;
    uids.reserve(batch.size());
    for (const auto& header : batch) uids.push_back(header.uid);
    auto rows = TRY(store::load_messages_by_uids(st, run.folder_id, uids));
    std::unordered_map<std::uint32_t, model::StoredMessage> rows_by_uid;
    for (auto& row : rows) {
        const auto uid = row.uid;
        rows_by_uid.insert_or_assign(uid, std::move(row));
    }

    store::MessageBatch write;
    write.messages.reserve(batch.size());
    // Where each UID's row stands in `write` once the messages before it are
    // written, for a UID that comes twice.
    std::unordered_map<std::uint32_t, std::size_t> written;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto& header = batch[i];
        auto record = std::move(fetched.records[i]);
        run.cursor = std::max(run.cursor, header.uid);
        // A message stored already takes the server's fresh fields and keeps
        // its own (body, pins, snoozes); nothing else happens to it.
        if (auto it = written.find(header.uid); it != written.end()) {
            auto merged = merge_fetched_record(write.messages[it->second], record);
            it->second = write.messages.size();
            write.messages.push_back(std::move(merged));
            continue;
        }
        if (auto it = rows_by_uid.find(header.uid); it != rows_by_uid.end()) {
            written[header.uid] = write.messages.size();
            write.messages.push_back(merge_fetched_record(std::move(it->second), record));
            rows_by_uid.erase(it);
            continue;
        }
        // New Inbox mail caught by the block list or a rule waits for its action.
        if (run.inbox()) {
            auto taken = TRY(run.actions.classify(st, record, header.uid));
            if (taken) continue;
        }
        // A pin or snooze from before a reset follows the Message-ID.
        if (const auto& mid = record.extra.message_id_header) {
            if (auto it = run.carried.find(*mid); it != run.carried.end()) {
                record.summary.pinned = it->second.pinned;
                record.summary.snooze_until = it->second.snooze_until;
            }
        }
        // Contacts: the sender of received mail, the recipients of sent mail.
        if (run.folder.role != FolderRole::sent) {
            const auto& from = record.summary.from;
            if (!from.email.empty()) write.contacts.push_back({from.email, from.name});
        } else {
            for (const auto* list : {&record.summary.to, &record.summary.cc}) {
                for (const auto& a : *list) {
                    if (!a.email.empty()) write.contacts.push_back({a.email, a.name});
                }
            }
        }
        // Unseen Inbox mail of the last hours, outside a first sync, is news.
        if (!header.flags.seen && run.inbox() && !run.fresh &&
            header.date > run.now - kNewMailAgeMs)
            run.candidates.push_back(record);
        written[header.uid] = write.messages.size();
        write.messages.push_back(std::move(record));
    }
    const bool save = !run.actions.caught();
    if (save) write.sync_state = {run.folder_id, run.status.uidvalidity, run.cursor};
    TRY(store::write_message_batch(st, write));
    // The records go back to the caller, to be freed there: they were made on
    // the building threads, and freeing them on this one would wait on those
    // threads' allocator locks while they build the next turn.
    fetched.records = std::move(write.messages);
    return save;
}

// Pins and snoozes of a folder reset by a new UIDVALIDITY wait in the kv table
// under this key until a call over the folder completes, so a call that fails
// after the reset does not lose them: the rows they came from are gone.
std::string carried_key(std::string_view folder_id) {
    return fmt::format("reset_marks_v1:{}", folder_id);
}

// The marks a reset left for the folder, if any. A store call.
Result<void> load_carried(store::Store& st, FolderRun& run) {
    auto text = TRY(store::kv_get(st, carried_key(run.folder_id)));
    if (!text) return {};
    run.carried_kept = true;
    auto parsed = model::json::parse(*text);
    if (!parsed || !parsed->is_object()) {
        engine_log()->warn("[{}] 重置前的置顶和稍后处理记录无法读取，已忽略", run.name());
        return {};
    }
    for (const auto& [mid, marks] : parsed->items()) {
        // A record that cannot be read is left out; the others still carry over.
        if (auto c = model::json::from_json<Carried>(marks)) run.carried[mid] = *c;
    }
    return {};
}

// The message rows of a UIDVALIDITY reset: pins and snoozes remembered by
// Message-ID (kept in the kv table first), then every row of the folder
// deleted. A store call.
Result<void> reset_folder(store::Store& st, FolderRun& run) {
    auto index = TRY(store::load_folder_uid_index(st, run.folder_id));
    for (const auto& entry : index) {
        auto m = TRY(store::load_message(st, entry.id));
        if (!m) continue;
        const auto& mid = m->extra.message_id_header;
        if (mid && (m->summary.pinned || m->summary.snooze_until))
            run.carried[*mid] = {m->summary.pinned, m->summary.snooze_until};
    }
    if (!run.carried.empty()) {
        auto kept = model::json::Json::object();
        for (const auto& [mid, c] : run.carried) kept[mid] = model::json::to_json(c);
        auto text = TRY(model::json::dump(kept));
        if (auto w = store::kv_set(st, carried_key(run.folder_id), text); !w) return w;
        run.carried_kept = true;
    }
    return store::clear_folder_messages(st, run.folder_id);
}

struct Backfill {
    std::vector<std::uint32_t> uids;
    bool mark_done = false;
};

// The one-time look at the folder's last messages by sequence number for older
// mail that was never stored. Only store errors end the call.
runtime::awaitable<Result<Backfill>> backfill_check(std::shared_ptr<Engine> engine,
                                                    imap::ImapSession& session, FolderRun& run,
                                                    std::uint32_t start_uid) {
    Backfill out;
    auto& st = *engine->store;
    CO_TRY(auto marker, co_await run_store_call(
                            [&] { return store::kv_get(st, store::backfill_key(run.folder_id)); }));
    if (marker) co_return out;
    CO_TRY(auto index, co_await run_store_call(
                           [&] { return store::load_folder_uid_index(st, run.folder_id); }));
    std::set<std::uint32_t> local;
    for (const auto& e : index) local.insert(e.uid);
    if (backfill_window_covered(local.size(), run.status.exists)) {
        out.mark_done = true;
        co_return out;
    }
    // Queued moves and deletions of this folder only: UIDs mean nothing across folders.
    CO_TRY(auto pending, co_await run_store_call([&] {
               return store::load_pending_remote_uids_in_folder(st, run.account_id, run.folder_id);
           }));
    auto newest =
        co_await imap::fetch_uids_by_sequence(session, run.status.exists, kFirstSyncWindow);
    if (!newest) {
        engine_log()->warn("[{}] 补拉较早邮件：按序号取 UID 失败，下次再试：{}", run.name(),
                           newest.error());
        co_return out;
    }
    // A candidate whose row was written since the index was read is left out.
    const auto candidates = backfill_candidates(*newest, start_uid, local, pending);
    CO_TRY(auto stored, co_await run_store_call([&] {
               return store::load_messages_by_uids(st, run.folder_id, candidates);
           }));
    std::set<std::uint32_t> stored_uids;
    for (const auto& m : stored) stored_uids.insert(m.uid);
    for (auto uid : candidates)
        if (!stored_uids.contains(uid)) out.uids.push_back(uid);
    if (!out.uids.empty()) {
        engine_log()->info("[{}] 补拉 {} 封较早的邮件（本地 {} 封，服务器 {} 封）", run.name(),
                           out.uids.size(), local.size(), run.status.exists);
    }
    out.mark_done = true;
    co_return out;
}

// What the header fetch of a call asks for, and whether the backfill's marker
// is written once the call completes.
struct PlannedFetch {
    std::uint32_t start_uid = 0;
    BatchPlan batches;
    bool mark_backfill = false;
};

// The server and store look-ups the fetch plan needs: on a first sync the
// newest messages by position and the lowest stored UID, for a large span the
// UID SEARCH, and the backfill. Failed look-ups on the server fall back to
// walking the range; only store errors end the call.
runtime::awaitable<Result<PlannedFetch>> plan_fetch(std::shared_ptr<Engine> engine,
                                                    imap::ImapSession& session, FolderRun& run,
                                                    std::uint32_t start_uid, bool reset) {
    auto& st = *engine->store;
    const std::uint32_t uidnext = run.status.uidnext;
    FetchChoice choice;
    if (run.cursor == 0) {
        auto newest =
            co_await imap::fetch_uids_by_sequence(session, run.status.exists, kFirstSyncWindow);
        std::optional<std::vector<std::uint32_t>> answered;
        if (!newest) {
            engine_log()->warn("[{}] 按序号取最近邮件失败，按 UID 范围拉：{}", run.name(),
                               newest.error());
        } else {
            answered = std::move(*newest);
        }
        // After a reset the folder holds no rows any more.
        std::optional<std::uint32_t> lowest_stored;
        if (!reset) {
            CO_TRY(auto index, co_await run_store_call([&] {
                       return store::load_folder_uid_index(st, run.folder_id);
                   }));
            if (!index.empty()) lowest_stored = index.front().uid;
        }
        choice = first_sync_choice(start_uid, uidnext, std::move(answered), lowest_stored);
    } else {
        choice = later_sync_choice(start_uid, uidnext);
    }
    if (choice.search) {
        auto found = co_await imap::search_uids_from(session, choice.start_uid);
        if (!found) {
            engine_log()->warn("[{}] UID SEARCH 失败，按 UID 范围拉：{}", run.name(),
                               found.error());
        } else {
            choice.listed = searched_uids(std::move(*found), choice.start_uid);
        }
    }

    // The backfill never runs on a first sync or after a reset, which look at
    // the newest window anyway.
    Backfill backfill;
    if (run.cursor != 0) {
        CO_TRY(auto checked, co_await backfill_check(engine, session, run, choice.start_uid));
        backfill = std::move(checked);
    }
    if (choice.listed) {
        engine_log()->info("[{}] UID 跨度大（{}–{}），按 UID 列表拉 {} 封", run.name(),
                           choice.start_uid, uidnext, choice.listed->size());
    }
    co_return PlannedFetch{
        choice.start_uid,
        BatchPlan(std::move(backfill.uids), std::move(choice.listed), choice.start_uid, uidnext),
        backfill.mark_done};
}

// Vanished mail, the flag refresh, the final save, the changed-folder list and
// NewMail.
runtime::awaitable<Result<void>> complete_folder(std::shared_ptr<Engine> engine,
                                                 imap::ImapSession& session, FolderRun& run,
                                                 std::vector<std::string>& changed) {
    auto& st = *engine->store;
    CO_TRY_VOID(imap::open_session_or_error(session));
    CO_TRY(auto on_server, co_await imap::search_all_uids(session));
    // A server that reported messages but lists none has answered wrongly (or the
    // answer was lost): deleting every stored message on its word would lose the
    // whole folder with its pins and snoozes.
    if (on_server.empty() && run.status.exists > 0) {
        co_return fail(ErrorKind::other,
                       fmt::format("服务器对 UID SEARCH ALL 的回答为空，但打开文件夹时报告有 {} "
                                   "封邮件；本次不删除本地邮件",
                                   run.status.exists));
    }
    CO_TRY(auto split, co_await run_store_call(
                           [&] { return store::split_folder_uids(st, run.folder_id, on_server); }));
    on_server.clear();
    on_server.shrink_to_fit();
    CO_TRY_VOID(
        co_await run_store_call([&] { return store::delete_message_row(st, split.vanished); }));
    auto& present = split.present;

    if (present.size() > kFlagRefreshWindow)
        present.erase(present.begin(), present.end() - kFlagRefreshWindow);
    if (!present.empty()) {
        CO_TRY(auto flags, co_await imap::fetch_flags(session, present));
        // Only the marks of rows whose marks differ are written: an unchanged
        // row keeps its full-text row, and a pin or snooze set meanwhile stays.
        // The server's marks also win over a local flag change whose job has
        // not run yet: flag jobs are never persisted, so no row tells of one,
        // and the persisted moves and deletions have taken their rows out of
        // the folder already. The job then changes the server, and the next
        // sync takes the marks from there.
        std::vector<store::ServerFlags> marks;
        marks.reserve(flags.size());
        for (const auto& [uid, f] : flags) marks.push_back({uid, f.seen, f.flagged, f.answered});
        CO_TRY_VOID(co_await run_store_call(
            [&] { return store::refresh_message_flags(st, run.folder_id, marks); }));
    }
    CO_TRY_VOID(co_await run_store_call([&] {
        return store::set_folder_sync_state(st, run.folder_id, run.status.uidvalidity, run.cursor);
    }));
    changed.push_back(run.folder_id);

    if (!run.candidates.empty()) {
        auto settings = co_await run_store_call([&] { return store::load_settings(st); });
        if (!settings || settings->notifications) {
            std::vector<model::MessageSummary> summaries;
            for (const auto& c : run.candidates) summaries.push_back(c.summary);
            std::stable_sort(summaries.begin(), summaries.end(),
                             [](const auto& a, const auto& b) { return a.date > b.date; });
            EngineEvent::NewMail event;
            event.account_id = run.account_id;
            event.count = summaries.size();
            event.newest = summaries.front();
            if (summaries.size() > 3) summaries.resize(3);
            event.latest = std::move(summaries);
            engine->sink->emit(EngineEvent{std::move(event)});
        }
    }
    co_return Result<void>{};
}

}  // namespace

FolderPlan plan_folders(const std::vector<imap::ListedMailbox>& listed) {
    FolderPlan plan;
    for (const auto& m : listed) {
        if (m.selectable) plan.work.push_back(m);
    }
    std::stable_sort(plan.work.begin(), plan.work.end(), [](const auto& a, const auto& b) {
        return a.role == FolderRole::inbox && b.role != FolderRole::inbox;
    });
    for (const auto& m : plan.work) {
        plan.paths.insert(m.path);
        plan.roles.try_emplace(m.role, m.path);
    }
    return plan;
}

runtime::awaitable<Result<std::uint64_t>> sync_folder(
    std::shared_ptr<Engine> engine, imap::ImapSession& session, std::string account_id,
    imap::ListedMailbox folder, std::vector<std::string>& changed, const FolderPathSet& paths,
    const FolderRoleMap& roles) {
    auto& st = *engine->store;
    FolderRun run;
    run.account_id = account_id;
    run.folder_id = model::folder_id_for(account_id, folder.path);
    run.folder = std::move(folder);

    CO_TRY(auto stored, co_await keep_folder_row(st, run));

    // SELECT, and where this call resumes from: the stored cursor, or a first
    // sync after a new UIDVALIDITY, whose rows go (their pins and snoozes are
    // kept by Message-ID first).
    CO_TRY(auto status, co_await imap::select_mailbox(session, run.folder.path));
    run.status = status;
    const ResumePoint resume = resume_point(stored, run.status.uidvalidity);
    run.cursor = resume.cursor;
    run.fresh = resume.fresh;
    CO_TRY_VOID(co_await run_store_call([&] { return load_carried(st, run); }));
    if (resume.reset) {
        CO_TRY_VOID(co_await run_store_call([&] { return reset_folder(st, run); }));
    }
    const std::uint32_t start_uid = new_mail_start(run.cursor, run.status.uidnext);

    // New Inbox mail a server with a lagging UIDNEXT has not announced, and the
    // block rules and rules that new Inbox mail is tested against.
    std::vector<std::uint32_t> sequence_found;
    if (run.cursor != 0 && run.inbox() && run.status.exists > 0)
        sequence_found = co_await inbox_uids_by_position(session, run);

    if (run.inbox()) {
        CO_TRY(auto actions,
               co_await run_store_call([&] { return InboxActions::load(st, account_id); }));
        run.actions = std::move(actions);
    }
    run.now = engine->now_millis();

    // The new mail (and the backfill's older mail), turn by turn, each turn
    // stored as it comes with the sync state it moves. An empty folder fetches
    // nothing; the completion then removes its stored mail.
    bool mark_backfill = false;
    if (run.status.exists > 0) {
        CO_TRY(auto plan, co_await plan_fetch(engine, session, run, start_uid, resume.reset));
        mark_backfill = plan.mark_backfill;
        HeaderFetchPipeline headers(session, std::move(plan.batches), account_id, run.folder_id);
        headers.expect_in_first_turn(std::move(sequence_found), plan.start_uid);
        const HeaderFetchPipeline::StoreTurn store =
            [&](FetchedTurn& turn) -> runtime::awaitable<Result<void>> {
            CO_TRY(auto moved, co_await run_store_call([&] { return store_turn(st, run, turn); }));
            if (moved)
                engine->sink->emit(EngineEvent{EngineEvent::Changed{account_id, {run.folder_id}}});
            co_return Result<void>{};
        };
        CO_TRY_VOID(co_await headers.run(store));
    }

    // Completion: the backfill's marker, the Sent placeholders whose server copy
    // arrived, the actions on caught Inbox mail (a failed one lowers the cursor
    // so the mail is fetched again), then vanished mail, flags and the final
    // save. Marks kept from a reset go once a call has completed.
    if (mark_backfill) {
        CO_TRY_VOID(co_await run_store_call(
            [&] { return store::kv_set(st, store::backfill_key(run.folder_id), "1"); }));
    }
    if (run.folder.role == FolderRole::sent)
        co_await run_store_call([&] { reconcile_sent_placeholders(*engine, run.folder_id); });
    const InboxActionsDone acted =
        co_await run.actions.act(engine, session, account_id, run.folder.path, paths, roles);
    run.cursor = cursor_after_actions(run.cursor, acted.retry_floor);

    CO_TRY_VOID(co_await complete_folder(engine, session, run, changed));
    if (run.carried_kept) {
        CO_TRY_VOID(co_await run_store_call(
            [&] { return store::kv_delete(st, carried_key(run.folder_id)); }));
    }
    co_return acted.blocked;
}

}  // namespace mail_core::engine
