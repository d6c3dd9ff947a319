// Selections turned into local changes plus queued server work.
#include "engine/message_ops.h"

#include <algorithm>

#include "engine/blocking.h"
#include "engine/remote_queue.h"
#include "store/message_store.h"
#include "store/pending_remote.h"
#include "store/uuid.h"

namespace mail_core::engine {

// Each id costs one store load, made only to learn the owning account; the loaded message is
// dropped, so callers that need its content load it again. The first store error ends the whole
// call.
Result<std::map<std::string, std::vector<std::string>>> load_selected_messages(
    Engine& engine, const std::vector<std::string>& ids) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& id : ids) {
        auto m = store::load_message(*engine.store, id);
        if (!m) return fail(m.error());
        if (*m) out[(*m)->summary.account_id].push_back(id);
    }
    // Reached when every id was missing as well as when the selection itself was empty, so a
    // successful result holds at least one account, each with at least one id.
    if (out.empty()) return fail("没有选中邮件");
    return out;
}

// Callers may push one folder id per message, repeats included; the tidying happens here, on a
// copy, so the caller's map stays usable for later steps.
void emit_changed_folders(Engine& engine,
                          const std::map<std::string, std::vector<std::string>>& changed) {
    for (const auto& [account_id, ids] : changed) {
        auto folders = ids;
        // std::unique drops only adjacent repeats, so the sort must come first: {f2, f1, f2}
        // becomes {f1, f2, f2}, then {f1, f2}.
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        engine.sink->emit(EngineEvent{EngineEvent::Changed{account_id, std::move(folders)}});
    }
}

namespace {

// Sets one flag field of the stored messages, announces their folders and queues
// the server's flag change; shared by the \Seen and \Flagged changes.
Result<void> set_flag_and_queue(Engine& engine, const std::vector<std::string>& ids,
                                bool store::MessageSummary::*field, const char* flag, bool value,
                                bool report_changed, RemoteDone on_done) {
    std::vector<store::StoredMessage> copies;
    std::map<std::string, std::vector<std::string>> changed;
    for (const auto& id : ids) {
        auto m = store::load_message(*engine.store, id);
        if (!m) return fail(m.error());
        if (!*m) continue;
        // The copy is taken before the field is overwritten, so the queued job carries each
        // message with its old flag value while the store gets the new one.
        copies.push_back(**m);
        changed[(*m)->summary.account_id].push_back((*m)->summary.folder_id);
        (*m)->summary.*field = value;
        auto written = store::upsert_message(*engine.store, **m);
        if (!written) return fail(written.error());
    }
    emit_changed_folders(engine, changed);
    // The final nullopt means no persisted job ids go along, unlike in move_locally_and_queue,
    // which stores its jobs first and passes their ids.
    dispatch_remote_jobs(engine, std::move(copies), RemoteOp{RemoteOp::Flag{value, flag}},
                         report_changed ? std::optional(std::move(changed)) : std::nullopt,
                         std::move(on_done), std::nullopt);
    return {};
}

}  // namespace

Result<void> set_seen_and_queue(Engine& engine, const std::vector<std::string>& ids, bool seen,
                                bool report_changed, RemoteDone on_done) {
    return set_flag_and_queue(engine, ids, &store::MessageSummary::seen, "\\Seen", seen,
                              report_changed, std::move(on_done));
}

namespace {

// Splits the selection by account and hands over one batch per account, in account id order. An
// error stops the loop; accounts handled before it stay moved.
Result<void> move_selection(Engine& engine, const std::vector<std::string>& ids,
                            const RemoteOp& op) {
    auto groups = load_selected_messages(engine, ids);
    if (!groups) return fail(groups.error());
    for (const auto& [account_id, account_ids] : *groups) {
        std::vector<store::StoredMessage> copies;
        for (const auto& id : account_ids) {
            auto m = store::load_message(*engine.store, id);
            if (!m) return fail(m.error());
            // A row may have gone since the grouping above, so it is checked again. If none is
            // left, the empty batch is a no-op in move_locally_and_queue.
            if (*m) copies.push_back(std::move(**m));
        }
        auto moved = move_locally_and_queue(engine, std::move(copies), op, nullptr);
        if (!moved) return moved;
    }
    return {};
}

}  // namespace

Result<void> move_locally_and_queue(Engine& engine, std::vector<store::StoredMessage> messages,
                                    const RemoteOp& op, RemoteDone on_done) {
    if (messages.empty()) return {};
    // The jobs are stored before the rows are deleted, so a failure here leaves the local messages
    // untouched.
    auto job_ids = enqueue_remote_jobs(engine, op, messages);
    if (!job_ids) return fail(job_ids.error());
    std::vector<std::string> ids;
    std::map<std::string, std::vector<std::string>> changed;
    // Ids and folders are gathered now because the messages are moved into the dispatch call at
    // the end.
    for (const auto& m : messages) {
        ids.push_back(m.summary.id);
        changed[m.summary.account_id].push_back(m.summary.folder_id);
    }
    auto deleted = store::delete_message_row(*engine.store, ids);
    if (!deleted) {
        for (const auto& [account, job_id] : *job_ids) {
            (void)store::delete_pending_remote_job(*engine.store, job_id);
        }
        return fail(deleted.error());
    }
    // Must run before the next call, which moves the map away.
    emit_changed_folders(engine, changed);
    dispatch_remote_jobs(engine, std::move(messages), op, std::move(changed), std::move(on_done),
                         std::move(*job_ids));
    return {};
}

// Builds the callback that logs blocked messages once the remote job reports which ids it applied.
// The callback owns its candidates and shares the engine, so both outlive this call.
RemoteDone record_blocked_moves(std::shared_ptr<Engine> engine, std::string account_id,
                                std::vector<BlockCandidate> candidates,
                                std::optional<std::string> destination, store::BlockAction action) {
    return [engine = std::move(engine), account_id = std::move(account_id),
            candidates = std::move(candidates), destination = std::move(destination),
            action](std::set<std::string> applied) {
        std::vector<const BlockCandidate*> kept;
        std::set<std::string> headers;
        for (const auto& c : candidates) {
            // This test precedes the header check so that a copy the server did not move cannot
            // claim the header and hide one that was moved.
            if (!applied.contains(c.message.summary.id)) continue;
            const auto& header = c.message.extra.message_id_header;
            // Copies sharing a Message-ID count once, while messages without one are always kept:
            // applied candidates with headers a, a and none give two entries.
            if (header && !headers.insert(*header).second) continue;
            kept.push_back(&c);
        }
        if (kept.empty()) return;
        const std::int64_t now = engine->now_millis();
        std::optional<std::string> dest_folder_id;
        // Folder ids join account and folder with a colon: account "acc1" and destination "Junk"
        // give "acc1:Junk".
        if (destination) dest_folder_id = account_id + ":" + *destination;
        for (const auto* c : kept) {
            const auto& s = c->message.summary;
            store::BlockLogEntry entry{store::new_uuid(),
                                       c->rule_id,
                                       account_id,
                                       s.from.email,
                                       s.subject,
                                       s.date,
                                       action,
                                       false,
                                       c->message.extra.message_id_header,
                                       dest_folder_id};
            (void)store::insert_block_log_entry(*engine->store, entry, now);
            (void)store::record_block_hit(*engine->store, c->rule_id, now);
        }
    };
}

runtime::awaitable<Result<void>> set_seen_flags(std::shared_ptr<Engine> engine,
                                                std::vector<std::string> ids, bool seen) {
    // Capturing by reference works because the parameters live in the coroutine frame, which lasts
    // until the awaited call has finished.
    co_return co_await run_store_call(
        [&] { return set_seen_and_queue(*engine, ids, seen, true, nullptr); });
}

runtime::awaitable<Result<void>> set_flagged_flags(std::shared_ptr<Engine> engine,
                                                   std::vector<std::string> ids, bool flagged) {
    co_return co_await run_store_call([&] {
        return set_flag_and_queue(*engine, ids, &store::MessageSummary::flagged, "\\Flagged",
                                  flagged, true, nullptr);
    });
}

runtime::awaitable<Result<void>> move_to_role_folder(std::shared_ptr<Engine> engine,
                                                     std::vector<std::string> ids,
                                                     store::FolderRole role, std::string fallback) {
    const RemoteOp op{RemoteOp::Move{MoveTarget{MoveTarget::Role{{role}, std::move(fallback)}}}};
    co_return co_await run_store_call([&] { return move_selection(*engine, ids, op); });
}

}  // namespace mail_core::engine
