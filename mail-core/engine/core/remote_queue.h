// The per-account remote-operation queues: handing jobs to an account's worker
// (started with the first job), waiting until a queue is empty, and queueing the
// persisted jobs again at start.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/sync.h"
#include "engine/core/remote_job.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// Persists a move or deletion of `messages`, one job per account (ascending
// account id), each with the UIDVALIDITY of its folders; returns account id →
// job id. All or nothing: a failure deletes the jobs already written. Refuses a
// flag change ("这个远程操作不需要持久化"). A store call: run it on the blocking pool.
Result<std::map<std::string, std::string>> enqueue_remote_jobs(
    Engine& engine, const RemoteOp& op, const std::vector<model::StoredMessage>& messages);

// Deletes the rows of a persisted job that must not run (again). A failure is
// logged: the rows stay, so the job is met again at the next start (replayed,
// or deleted then when it cannot run). A store call.
void forget_pending_remote_job(Engine& engine, const std::string& job_id);

// Appends `job` to the account's queue, starting the account's worker first when
// it has none. A job for a closed queue (engine shut down) is dropped.
void send_remote_job(Engine& engine, const std::string& account_id, RemoteJob job);

// One Run job per account (ascending account id, message order kept); the
// callback goes with the first job only and is dropped when there is none. Each
// job records the stored UIDVALIDITY of its folders (read from the store here).
// With `failure_dropped` a failed job keeps the local change and reports nothing.
void dispatch_remote_jobs(Engine& engine, std::vector<model::StoredMessage> messages, RemoteOp op,
                          std::optional<std::map<std::string, std::vector<std::string>>> changed,
                          RemoteDone on_done,
                          std::optional<std::map<std::string, std::string>> job_ids,
                          bool failure_dropped = false);

// Queues the persisted jobs again, in the order written; jobs whose account is
// gone or whose op text is unreadable are deleted instead.
void replay_pending_remote_jobs(Engine& engine);

// The body of one account's worker, reading `queue` until it closes.
runtime::awaitable<void> run_remote_worker(std::shared_ptr<Engine> engine,
                                           std::shared_ptr<RemoteQueue> queue);

// await_remote_queue_idle for the account of each stored message (missing ones
// skipped), one account after the other in account-id order.
runtime::awaitable<void> await_message_queues_idle(Engine& engine,
                                                   std::vector<std::string> message_ids);

}  // namespace mail_core::engine
