// Queue plumbing of the remote operations: persisting jobs, handing them to the
// account's worker, the worker's loop with its revert on failure, barriers and
// the replay of persisted jobs at start.
#include "engine/core/remote_queue.h"

#include <algorithm>
#include <set>

#include "engine/core/blocking.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/remote_run.h"
#include "engine/core/wakeups.h"
#include "model/uuid.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/message_store.h"

namespace mail_core::engine {

namespace {

std::map<std::string, std::vector<const model::StoredMessage*>> by_account(
    const std::vector<model::StoredMessage>& messages) {
    std::map<std::string, std::vector<const model::StoredMessage*>> groups;
    for (const auto& m : messages) groups[m.summary.account_id].push_back(&m);
    return groups;
}

// The stored UIDVALIDITY of each folder of `messages` that has one.
template <class Range>
Result<std::map<std::string, std::uint32_t>> stored_uidvalidity(Engine& engine,
                                                                const Range& messages) {
    std::map<std::string, std::uint32_t> out;
    for (const model::StoredMessage* m : messages) {
        const auto& folder_id = m->summary.folder_id;
        if (out.contains(folder_id)) continue;
        auto folder = TRY(store::load_folder(*engine.store, folder_id));
        if (folder && folder->uidvalidity) out.emplace(folder_id, *folder->uidvalidity);
    }
    return out;
}

}  // namespace

void forget_pending_remote_job(Engine& engine, const std::string& job_id) {
    if (auto r = store::delete_pending_remote_job(*engine.store, job_id); !r) {
        engine_log()->error("删除远程操作记录 {} 失败，下次启动时会再遇到它：{}", job_id,
                            r.error());
    }
}

Result<std::map<std::string, std::string>> enqueue_remote_jobs(
    Engine& engine, const RemoteOp& op, const std::vector<model::StoredMessage>& messages) {
    auto pending = to_pending_op(op);
    if (!pending) return fail(ErrorKind::other, "这个远程操作不需要持久化");
    std::map<std::string, std::string> written;
    auto undo = [&](Error error) -> Result<std::map<std::string, std::string>> {
        for (const auto& [account, job_id] : written) forget_pending_remote_job(engine, job_id);
        return fail(std::move(error));
    };
    for (const auto& [account_id, group] : by_account(messages)) {
        auto uidvalidity = stored_uidvalidity(engine, group);
        if (!uidvalidity) return undo(uidvalidity.error());
        pending->uid_validity = std::move(*uidvalidity);
        auto text = model::encode_pending_remote_op(*pending);
        if (!text) return undo(text.error());
        std::vector<model::PendingRemoteMessage> rows;
        rows.reserve(group.size());
        for (const auto* m : group) rows.push_back({m->uid, m->summary, m->extra});
        auto job_id = model::new_uuid();
        auto inserted = store::insert_pending_remote_job(*engine.store, job_id, account_id, *text,
                                                         rows, engine.now_millis());
        if (!inserted) return undo(inserted.error());
        written.emplace(account_id, std::move(job_id));
    }
    return written;
}

void send_remote_job(Engine& engine, const std::string& account_id, RemoteJob job) {
    auto queue =
        engine.remote_workers.get_or_start(account_id, [&](std::shared_ptr<RemoteQueue> q) {
            // During shutdown no worker starts: the queue is closed at once, so
            // nothing waits on it for ever.
            if (!engine.tasks.spawn(engine.hooks.remote_worker(engine.shared_from_this(), q),
                                    "remote worker " + account_id))
                q->close();
        });
    // A queue is closed only when the engine shuts down. The job is then dropped
    // as one still queued at exit would be: a persisted one keeps its rows and
    // runs at the next start, and a dropped Barrier releases its waiter.
    (void)queue->send(std::move(job));
}

void dispatch_remote_jobs(Engine& engine, std::vector<model::StoredMessage> messages, RemoteOp op,
                          std::optional<std::map<std::string, std::vector<std::string>>> changed,
                          RemoteDone on_done,
                          std::optional<std::map<std::string, std::string>> job_ids,
                          bool failure_dropped) {
    std::map<std::string, std::vector<model::StoredMessage>> groups;
    for (auto& m : messages) groups[m.summary.account_id].push_back(std::move(m));
    for (auto& [account_id, group] : groups) {
        RemoteJob::Run run{std::move(group), std::nullopt, op, {}, std::move(on_done), {}};
        on_done = nullptr;
        run.failure_dropped = failure_dropped;
        if (job_ids) {
            if (auto it = job_ids->find(account_id); it != job_ids->end()) run.job_id = it->second;
        }
        if (changed) {
            if (auto it = changed->find(account_id); it != changed->end()) {
                run.changed_folders.emplace(account_id, it->second);
            }
        }
        std::vector<const model::StoredMessage*> refs;
        for (const auto& m : run.messages) refs.push_back(&m);
        // Unreadable folders leave the value out; the worker then compares with
        // the stored folder when it runs.
        if (auto uv = stored_uidvalidity(engine, refs)) run.uidvalidity = std::move(*uv);
        send_remote_job(engine, account_id, RemoteJob{std::move(run)});
    }
}

runtime::awaitable<void> await_remote_queue_idle(Engine& engine, std::string account_id) {
    auto queue = engine.remote_workers.find(account_id);
    if (!queue) co_return;
    auto [reply, done] = runtime::oneshot<std::monostate>();
    if (!queue->send(RemoteJob{RemoteJob::Barrier{std::move(reply)}})) co_return;
    // Answered or dropped (the worker ended): either way nothing queued before
    // the Barrier is still waiting, so the two need not be told apart.
    (void)co_await done.receive();
}

void replay_pending_remote_jobs(Engine& engine) {
    auto jobs = store::load_pending_remote_rows(*engine.store);
    if (!jobs) return;
    for (auto& job : *jobs) {
        auto account = store::load_account(*engine.store, job.account_id);
        auto op = model::decode_pending_remote_op(job.op);
        if (!account || !*account || !op) {
            forget_pending_remote_job(engine, job.job_id);
            continue;
        }
        RemoteJob::Run run{{}, job.job_id, from_pending_op(*op), {}, nullptr, op->uid_validity};
        auto& folders = run.changed_folders[job.account_id];
        for (auto& m : job.messages) {
            folders.push_back(m.summary.folder_id);
            run.messages.push_back(model::StoredMessage{std::move(m.summary), m.uid,
                                                        std::move(m.extra), std::nullopt});
        }
        send_remote_job(engine, job.account_id, RemoteJob{std::move(run)});
    }
}

namespace {

// The row's current value of the op's flag; the op's own value for flags the
// row does not carry.
bool current_flag(const model::MessageSummary& s, const RemoteOp::Flag& flag) {
    if (flag.flag == "\\Seen") return s.seen;
    if (flag.flag == "\\Flagged") return s.flagged;
    if (flag.flag == "\\Answered") return s.answered;
    return flag.add;
}

// Puts back the local rows of the messages the server did not change: the rows
// a move or deletion removed, and flag changes nobody has changed since.
void revert_local_change(Engine& engine, const RemoteJob::Run& job, const RemoteOutcome& outcome) {
    const auto* flag = std::get_if<RemoteOp::Flag>(&job.op.value);
    for (const auto& m : job.messages) {
        const auto& id = m.summary.id;
        if (outcome.applied.contains(id) || outcome.skipped.contains(id)) continue;
        // A row that cannot be read or written back stays as the command left
        // it: the server still has the message, so the folder's next sync
        // brings the server's state back.
        auto row = store::load_message(*engine.store, id);
        if (!row) {
            engine_log()->warn("读取邮件 {} 失败，未能恢复本地状态：{}", id, row.error());
            continue;
        }
        const bool put_back =
            !*row ? !flag : flag && current_flag((*row)->summary, *flag) == flag->add;
        if (!put_back) continue;
        if (auto r = store::upsert_message(*engine.store, m); !r)
            engine_log()->warn("恢复邮件 {} 的本地状态失败：{}", id, r.error());
    }
}

void report_failure(Engine& engine, const RemoteJob::Run& job, const Error& error) {
    engine.sink->emit(EngineEvent{EngineEvent::OpFailed{error.text, error.kind}});
    for (const auto& [account_id, ids] : job.changed_folders) {
        auto folders = ids;
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        engine.sink->emit(EngineEvent{EngineEvent::Changed{account_id, std::move(folders)}});
        request_sync_now(engine, account_id);
    }
}

runtime::awaitable<void> run_one(std::shared_ptr<Engine> engine, RemoteJob::Run& job) {
    auto outcome = co_await run_remote_job(engine, job);
    if (job.on_done) {
        // Callbacks write to the store (rule hits, block log), so they run on the pool.
        auto done = std::move(job.on_done);
        co_await run_store_call([&] { done(outcome.applied); });
    }
    if (outcome.error && !job.failure_dropped) {
        co_await run_store_call([&] { revert_local_change(*engine, job, outcome); });
        report_failure(*engine, job, *outcome.error);
    }
    if (job.job_id) {
        co_await run_store_call([&] { forget_pending_remote_job(*engine, *job.job_id); });
    }
}

}  // namespace

runtime::awaitable<void> run_remote_worker(std::shared_ptr<Engine> engine,
                                           std::shared_ptr<RemoteQueue> queue) {
    while (auto job = co_await queue->receive()) {
        if (auto* barrier = std::get_if<RemoteJob::Barrier>(&job->value)) {
            barrier->reply.send(std::monostate{});
        } else {
            co_await run_one(engine, std::get<RemoteJob::Run>(job->value));
        }
    }
}

runtime::awaitable<void> await_message_queues_idle(Engine& engine,
                                                   std::vector<std::string> message_ids) {
    auto accounts = co_await run_store_call([&] {
        std::set<std::string> out;
        for (const auto& id : message_ids) {
            auto message = store::load_message(*engine.store, id);
            if (message && *message) out.insert((*message)->summary.account_id);
        }
        return out;
    });
    for (const auto& id : accounts) co_await await_remote_queue_idle(engine, id);
}

}  // namespace mail_core::engine
