// Queue plumbing of the remote operations. Running a job on the server is not
// built yet: until it is, the worker answers barriers and leaves Run jobs
// untouched, so persisted jobs keep their rows and are queued again next start.
#include "engine/remote_queue.h"

#include "engine/engine.h"
#include "store/accounts.h"

namespace mail_core::engine {

// The account's worker is started by the first job sent to it; later jobs reuse its queue. The
// Engine must be owned by a shared_ptr, because shared_from_this is what the worker holds to keep
// it alive.
void send_remote_job(Engine& engine, const std::string& account_id, RemoteJob job) {
    auto queue =
        engine.remote_workers.get_or_start(account_id, [&](std::shared_ptr<RemoteQueue> q) {
            engine.tasks.spawn(engine.hooks.remote_worker(engine.shared_from_this(), std::move(q)),
                               "remote worker " + account_id);
        });
    (void)queue->send(std::move(job));
}

// Splits the messages by account and sends one Run per account, in ascending account id order,
// each with its own copy of op.
void dispatch_remote_jobs(Engine& engine, std::vector<store::StoredMessage> messages, RemoteOp op,
                          std::optional<std::map<std::string, std::vector<std::string>>> changed,
                          RemoteDone on_done,
                          std::optional<std::map<std::string, std::string>> job_ids) {
    std::map<std::string, std::vector<store::StoredMessage>> groups;
    for (auto& m : messages) groups[m.summary.account_id].push_back(std::move(m));
    for (auto& [account_id, group] : groups) {
        // The callback goes to the first account's job alone, and the reset below gives the later
        // ones an empty callback. A caller that needs a report for each account has to dispatch
        // one account at a time.
        RemoteJob::Run run{std::move(group), std::nullopt, op, {}, std::move(on_done)};
        on_done = nullptr;
        if (job_ids) {
            // An account without an entry in job_ids keeps an empty job_id.
            if (auto it = job_ids->find(account_id); it != job_ids->end()) run.job_id = it->second;
        }
        if (changed) {
            if (auto it = changed->find(account_id); it != changed->end()) {
                run.changed_folders.emplace(account_id, it->second);
            }
        }
        send_remote_job(engine, account_id, RemoteJob{std::move(run)});
    }
}

// Waits until the worker takes out a barrier queued behind the jobs already sent. Without a queue
// nothing was ever sent, so it returns at once.
runtime::awaitable<void> await_remote_queue_idle(Engine& engine, std::string account_id) {
    auto queue = engine.remote_workers.find(account_id);
    if (!queue) co_return;
    auto [reply, done] = runtime::oneshot<std::monostate>();
    // A queue that refuses the barrier will never answer it, so waiting for the reply would hang.
    if (!queue->send(RemoteJob{RemoteJob::Barrier{std::move(reply)}})) co_return;
    (void)co_await done.receive();
}

// Queues the persisted jobs again from their rows; if the rows cannot be loaded, nothing is sent.
void replay_pending_remote_jobs(Engine& engine) {
    auto jobs = store::load_pending_remote_rows(*engine.store);
    if (!jobs) return;
    for (auto& job : *jobs) {
        auto account = store::load_account(*engine.store, job.account_id);
        auto op = store::decode_pending_remote_op(job.op);
        // A row whose account is gone or whose op text does not decode cannot be replayed, and is
        // deleted so that it does not come up at every start.
        if (!account || !*account || !op) {
            (void)store::delete_pending_remote_job(*engine.store, job.job_id);
            continue;
        }
        // The job keeps its row's id. It has no callback, because a closure is not persisted with
        // the row.
        RemoteJob::Run run{{}, job.job_id, from_pending_op(*op), {}, nullptr};
        auto& folders = run.changed_folders[job.account_id];
        for (auto& m : job.messages) {
            // The folder id is read before the summary is moved out on the next line. Each message
            // adds an entry, so a folder can appear more than once.
            folders.push_back(m.summary.folder_id);
            run.messages.push_back(store::StoredMessage{std::move(m.summary), m.uid,
                                                        std::move(m.extra), std::nullopt});
        }
        send_remote_job(engine, job.account_id, RemoteJob{std::move(run)});
    }
}

runtime::awaitable<void> run_remote_worker(std::shared_ptr<Engine> engine,
                                           std::shared_ptr<RemoteQueue> queue) {
    (void)engine;
    // The loop, and with it the worker, ends when receive yields no job. Answering a barrier is
    // what releases await_remote_queue_idle.
    while (auto job = co_await queue->receive()) {
        if (auto* barrier = std::get_if<RemoteJob::Barrier>(&job->value)) {
            barrier->reply.send(std::monostate{});
        }
    }
}

}  // namespace mail_core::engine
