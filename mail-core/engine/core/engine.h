// The Engine: the one shared handle through which the engine's operations reach
// the mail (store, secret store, event sink, registries, timings, clocks and
// background tasks), and open_engine with all its options. The programs see the
// Engine only as the opaque class of engine/api/engine.h.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "credentials/oauth.h"
#include "credentials/secret_store.h"
#include "engine/api/engine.h"
#include "engine/core/clocks.h"
#include "engine/core/events.h"
#include "engine/core/remote_job.h"
#include "engine/core/task_group.h"
#include "engine/core/timings.h"
#include "engine/core/wakeups.h"
#include "engine/drafts/outgoing_files.h"
#include "net/trust_roots.h"
#include "result.h"
#include "runtime/clock.h"
#include "runtime/notifier.h"
#include "runtime/runtime.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/store.h"

namespace mail_core::engine {

class Engine;

// Account id → the account's current Google access token. Entries are put in
// after a successful refresh only and never removed; the mutex is held for one
// copy or one insertion, never across a store read or a network exchange.
class AccessTokenCache {
  public:
    struct Entry {
        std::string token;
        std::int64_t expires_at = 0;  // ms since the Unix epoch, wall clock
        bool operator==(const Entry&) const = default;
    };
    std::optional<Entry> get(std::string_view account_id) const;
    void put(std::string_view account_id, Entry entry);
    // Drops the entry of an account that was never stored (a failed sign-in).
    void erase(std::string_view account_id);

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

// The places where work of later parts of the engine plugs in. open_engine
// fills every empty hook with the engine's own implementation; tests replace
// them to watch what start-up hands on.
struct EngineHooks {
    // The body of one account's sync loop (started by spawn_account_loop).
    std::function<runtime::awaitable<void>(std::shared_ptr<Engine>, std::string account_id)>
        account_loop;
    // The body of one account's remote-operation worker, reading its queue.
    std::function<runtime::awaitable<void>(std::shared_ptr<Engine>, std::shared_ptr<RemoteQueue>)>
        remote_worker;
    // Sends one claimed outbox item's draft: nothing, or the error text for the
    // item (by default send_outbox_item of sending.h).
    std::function<runtime::awaitable<Result<void>>(std::shared_ptr<Engine>, model::Draft)>
        send_outbox_item;
};

// What a program (or a test) chooses besides the data directory, the secrets
// and the sink.
struct EngineOptions {
    // Where the background tasks run; required by start_engine and by anything
    // that starts a worker.
    runtime::executor executor;
    EngineTimings timings;
    std::shared_ptr<const runtime::Clock> clock;      // default: the system clock
    std::shared_ptr<const MonotonicClock> monotonic;  // default: BootClock
    net::TrustAnchors trust;                          // tests pass their test CA
    store::StoreTimings store_timings;
    // Told how an upgrade of an older mail.db advances while the engine opens.
    store::UpgradeProgressFn upgrade_progress;
    EngineHooks hooks;
};

class Engine : public std::enable_shared_from_this<Engine> {
  public:
    Engine(std::filesystem::path attachments_dir, std::shared_ptr<credentials::SecretStore> secrets,
           std::shared_ptr<EventSink> sink, std::unique_ptr<store::Store> store,
           EngineOptions options);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The folder "attachments" in the data directory: one folder per message.
    const std::filesystem::path attachments_dir;
    // The data directory: the attachments folder's parent.
    const std::filesystem::path data_dir;
    const std::shared_ptr<credentials::SecretStore> secrets;
    const std::shared_ptr<EventSink> sink;
    // Notified by the commands that write a pending outbox item; the outbox
    // worker waits on it between its ticks.
    const runtime::Notifier outbox_notifier;
    // Notified to cancel a running Google sign-in.
    const runtime::Notifier sign_in_cancel;
    const std::unique_ptr<store::Store> store;
    WakeupRegistry wakeups;
    RemoteWorkers remote_workers;
    AccessTokenCache access_tokens;
    // The local files the user chose to send (see outgoing_files.h).
    OutgoingFiles outgoing_files;
    // Set by the first start_engine; only one start runs.
    std::atomic<bool> started{false};
    // True while a Google sign-in runs, so that only one runs at a time.
    std::atomic<bool> sign_in_running{false};

    const EngineTimings timings;
    const std::shared_ptr<const runtime::Clock> clock;
    const std::shared_ptr<const MonotonicClock> monotonic;
    const net::TrustAnchors trust;
    const EngineHooks hooks;
    // Every background task of this engine; shutdown_engine stops them.
    TaskGroup tasks;

    // A copy of the configured Google client, or none.
    std::optional<credentials::OAuthClientConfig> oauth_client_config() const;
    void set_oauth_client(std::optional<credentials::OAuthClientConfig> config);

    // The engine's wall-clock now in milliseconds (0 before the epoch).
    std::int64_t now_millis() const { return clock->now_millis(); }

  private:
    mutable std::mutex oauth_mutex_;
    std::optional<credentials::OAuthClientConfig> oauth_client_;
};

// open_engine of engine/api/engine.h with every option given (tests pass their
// timings, clocks, trust and hooks).
Result<std::shared_ptr<Engine>> open_engine(const std::filesystem::path& data_dir,
                                            std::shared_ptr<credentials::SecretStore> secrets,
                                            std::shared_ptr<EventSink> sink, EngineOptions options);

// open_engine for a program that only reads stored mail and never starts the
// background work nor signs in: the hooks stay as `options` gives them (empty by
// default), so that nothing of such a program refers to the sync, the
// remote-operation worker or the sending code, and a linker that drops
// unreferenced code leaves out those parts and the network libraries they use.
// Neither the clean-up of local drafts (a write, left to the next open_engine)
// nor oauth.json is read: the open costs mail.db's open and the folder checks.
Result<std::shared_ptr<Engine>> open_reading_engine(
    const std::filesystem::path& data_dir, std::shared_ptr<credentials::SecretStore> secrets,
    std::shared_ptr<EventSink> sink, EngineOptions options);

// A copy of the engine's Google client configuration, or none.
std::optional<credentials::OAuthClientConfig> oauth_client_config(const Engine& engine);

// The Google client of oauth.json in `data_dir`, else the one of the build.
std::optional<credentials::OAuthClientConfig> read_oauth_client(
    const std::filesystem::path& data_dir);

// Emits Accounts with every stored account; nothing when the list cannot be read.
void emit_accounts_changed(Engine& engine);

// Sets the account's status and last error ("ok" also stamps lastSyncAt), then
// emits Accounts whether or not the account was found. Reports nothing. It works
// on the store: engine tasks call it on the blocking pool.
void set_account_status(Engine& engine, std::string_view account_id, model::AccountStatus status,
                        std::optional<std::string> last_error);

}  // namespace mail_core::engine
