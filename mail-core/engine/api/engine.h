// The engine as the programs hold it: an opaque handle, opened on a data
// directory, started once and shut down at the end. What the engine is made of
// (its store, secret store, queues and tasks) stays inside the engine; the
// programs reach their mail through the operations of the other headers here.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "engine/api/events.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/upgrade_progress.h"

namespace mail_core::credentials {
class SecretStore;
}  // namespace mail_core::credentials

namespace mail_core::engine {

class Engine;

// Prepares `data_dir` (created with its parents), opens mail.db with its
// migrations, creates the attachments folder, runs the one-time clean-up of
// local drafts and reads oauth.json; the engine's timings, clocks and trust are
// the real ones and its background tasks run on `executor`. Starts no background
// work. An upgrade of an older mail.db reports its progress to `progress` (when
// set) on the calling thread. Errors: "文件读写失败：{}" or the store's text.
Result<std::shared_ptr<Engine>> open_engine(const std::filesystem::path& data_dir,
                                            std::shared_ptr<credentials::SecretStore> secrets,
                                            std::shared_ptr<EventSink> sink,
                                            runtime::executor executor,
                                            const store::UpgradeProgressFn& progress = {});

// For a process that answers one list and exits (the command-line tool): its
// store reads with a page cache of a few pages (see store::Store::set_one_shot).
void set_one_shot(Engine& engine, bool on);
// Before such a process exits: a log of the database file that another program
// left long (more than a few MiB) is copied into the file and emptied, unless
// another program is using the file right then (see store::Store::settle_log).
void settle_store_log(Engine& engine);

// Runs once per engine (later calls return at once): drops the rows of deleted
// accounts and old undo records, fails interrupted sends (with Outbox events;
// the store's kInterruptedSendError),
// queues the persisted remote jobs again, starts every account's loop and then
// the outbox worker, the snooze worker and the wake watcher. Reports nothing.
void start_engine(const std::shared_ptr<Engine>& engine);

// Stops the engine's background work: closes the remote queues, cancels every
// task and waits for them for at most `limit`; true when all have ended. Call it
// from a thread that is not one of the runtime's.
bool shutdown_engine(Engine& engine, std::chrono::steady_clock::duration limit);

// open_engine for a program that only reads stored mail and never starts the
// background work nor signs in: nothing of it refers to the sync, the
// remote-operation worker or the sending code, so a linker that drops
// unreferenced code leaves out those parts and the network libraries they use.
// Neither the clean-up of local drafts nor oauth.json is read.
Result<std::shared_ptr<Engine>> open_reading_engine(
    const std::filesystem::path& data_dir, std::shared_ptr<credentials::SecretStore> secrets,
    std::shared_ptr<EventSink> sink, runtime::executor executor,
    const store::UpgradeProgressFn& progress = {});

}  // namespace mail_core::engine
