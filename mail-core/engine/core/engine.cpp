// Building the Engine: the data directory, mail.db, the attachments folder, the
// marker of a fresh database, the one-time draft clean-up and oauth.json; and the
// small account services every engine part uses (account list event, status).
#include "engine/core/engine.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/api/diagnostics.h"
#include "engine/core/log.h"
#include "engine/core/remote_queue.h"
#include "engine/drafts/local_drafts.h"
#include "engine/drafts/sending.h"
#include "engine/sync/sync_loop.h"
#include "store/kv.h"
#include "text/case.h"
#include "text/files.h"

namespace mail_core::engine {

namespace fs = std::filesystem;

std::optional<AccessTokenCache::Entry> AccessTokenCache::get(std::string_view account_id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(account_id));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void AccessTokenCache::put(std::string_view account_id, Entry entry) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(account_id), std::move(entry));
}

void AccessTokenCache::erase(std::string_view account_id) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::string(account_id));
}

namespace {

EngineHooks with_defaults(EngineHooks hooks) {
    if (!hooks.account_loop) hooks.account_loop = run_account_loop;
    if (!hooks.remote_worker) hooks.remote_worker = run_remote_worker;
    if (!hooks.send_outbox_item) hooks.send_outbox_item = send_outbox_item;
    return hooks;
}

std::shared_ptr<const runtime::Clock> clock_or_system(std::shared_ptr<const runtime::Clock> c) {
    if (c) return c;
    // The system clock lives for the whole process.
    return std::shared_ptr<const runtime::Clock>(&runtime::system_clock(), [](const auto*) {});
}

}  // namespace

Engine::Engine(fs::path attachments_dir_, std::shared_ptr<credentials::SecretStore> secrets_,
               std::shared_ptr<EventSink> sink_, std::unique_ptr<store::Store> store_,
               EngineOptions options)
    : attachments_dir(std::move(attachments_dir_)),
      data_dir(attachments_dir.parent_path()),
      secrets(std::move(secrets_)),
      sink(std::move(sink_)),
      store(std::move(store_)),
      outgoing_files(data_dir),
      timings(options.timings),
      clock(clock_or_system(std::move(options.clock))),
      monotonic(options.monotonic ? std::move(options.monotonic)
                                  : std::make_shared<const BootClock>()),
      trust(std::move(options.trust)),
      hooks(std::move(options.hooks)),
      tasks(std::move(options.executor)) {}

std::optional<credentials::OAuthClientConfig> Engine::oauth_client_config() const {
    std::lock_guard lock(oauth_mutex_);
    return oauth_client_;
}

void Engine::set_oauth_client(std::optional<credentials::OAuthClientConfig> config) {
    std::lock_guard lock(oauth_mutex_);
    oauth_client_ = std::move(config);
}

std::optional<credentials::OAuthClientConfig> oauth_client_config(const Engine& engine) {
    return engine.oauth_client_config();
}

namespace {

std::optional<credentials::OAuthClientConfig> client_from(std::string id,
                                                          std::optional<std::string> secret) {
    id = std::string(text::trim_ascii(id));
    if (id.empty()) return std::nullopt;
    if (secret) {
        secret = std::string(text::trim_ascii(*secret));
        if (secret->empty()) secret.reset();
    }
    return credentials::build_google_client_config(std::move(id), std::move(secret));
}

std::optional<credentials::OAuthClientConfig> default_google_client() {
    auto built = credentials::default_google_client_config();
    if (!built) return std::nullopt;
    return client_from(built->client_id, built->client_secret);
}

// The client named by oauth.json's text, or none when the text does not name one.
std::optional<credentials::OAuthClientConfig> client_of_oauth_json(const std::string& text) {
    // {"google": {"clientId": …, "clientSecret": …}}; other keys are skipped, and
    // a secret that is not a text counts as none.
    auto json = model::json::parse(text);
    if (!json || !json->is_object()) return std::nullopt;
    auto google = json->find("google");
    if (google == json->end() || !google->is_object()) return std::nullopt;
    auto id = google->find("clientId");
    if (id == google->end() || !id->is_string()) return std::nullopt;
    std::optional<std::string> secret;
    auto s = google->find("clientSecret");
    if (s != google->end() && s->is_string()) secret = s->get<std::string>();
    return client_from(id->get<std::string>(), std::move(secret));
}

}  // namespace

std::optional<credentials::OAuthClientConfig> read_oauth_client(const fs::path& data_dir) {
    std::ifstream in(data_dir / "oauth.json", std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (!in.bad()) {
            if (auto client = client_of_oauth_json(text.str())) return client;
        }
    }
    return default_google_client();
}

namespace {

// The data directory, mail.db with its migrations and the attachments folder:
// what every engine needs, the reading ones included.
Result<std::shared_ptr<Engine>> open_stored(const fs::path& data_dir,
                                            std::shared_ptr<credentials::SecretStore> secrets,
                                            std::shared_ptr<EventSink> sink,
                                            EngineOptions options) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return fail(text::file_error(ec));
    // A database that did not exist before this open gets its schema now; no draft
    // of it was ever uploaded, so the clean-up of legacy drafts must never run on it.
    const bool fresh = !fs::exists(data_dir / store::kDatabaseFile, ec);
    auto store = store::open_store(data_dir, options.store_timings, options.upgrade_progress);
    if (!store) return fail(store.error());
    // Attachments are the user's mail: their folder is owner-only.
    auto attachments = data_dir / "attachments";
    TRY(text::create_private_dirs(attachments));

    auto engine = std::make_shared<Engine>(std::move(attachments), std::move(secrets),
                                           std::move(sink), std::move(*store), std::move(options));
    if (fresh) {
        // Without the marker a later open would take this database's drafts, which
        // were never uploaded, for leftovers of an old version and delete them once
        // every account has synced. The open goes on (the database did open), but
        // the failure is left in the log rather than dropped.
        if (auto marked = store::kv_set(*engine->store, kLocalDraftsMarker, "1"); !marked)
            engine_log()->warn("新数据库未能写入本地草稿迁移标记：{}", marked.error());
    }
    return engine;
}

}  // namespace

Result<std::shared_ptr<Engine>> open_engine(const fs::path& data_dir,
                                            std::shared_ptr<credentials::SecretStore> secrets,
                                            std::shared_ptr<EventSink> sink,
                                            EngineOptions options) {
    options.hooks = with_defaults(std::move(options.hooks));
    auto engine = open_stored(data_dir, std::move(secrets), std::move(sink), std::move(options));
    if (!engine) return engine;
    clean_up_local_drafts(**engine);
    (*engine)->set_oauth_client(read_oauth_client(data_dir));
    return engine;
}

Result<std::shared_ptr<Engine>> open_reading_engine(
    const fs::path& data_dir, std::shared_ptr<credentials::SecretStore> secrets,
    std::shared_ptr<EventSink> sink, EngineOptions options) {
    return open_stored(data_dir, std::move(secrets), std::move(sink), std::move(options));
}

Result<std::shared_ptr<Engine>> open_engine(const fs::path& data_dir,
                                            std::shared_ptr<credentials::SecretStore> secrets,
                                            std::shared_ptr<EventSink> sink,
                                            runtime::executor executor,
                                            const store::UpgradeProgressFn& progress) {
    EngineOptions options;
    options.executor = std::move(executor);
    options.upgrade_progress = progress;
    return open_engine(data_dir, std::move(secrets), std::move(sink), std::move(options));
}

void set_one_shot(Engine& engine, bool on) {
    engine.store->set_one_shot(on);
}

void settle_store_log(Engine& engine) {
    // Below this, reading the log back at the next start costs less than a
    // millisecond.
    constexpr std::uintmax_t kLargeLog = std::uintmax_t{4} << 20;
    engine.store->settle_log(kLargeLog);
}

void emit_accounts_changed(Engine& engine) {
    auto accounts = store::load_accounts(*engine.store);
    if (!accounts) return;
    engine.sink->emit(EngineEvent{EngineEvent::Accounts{std::move(*accounts)}});
}

void set_account_status(Engine& engine, std::string_view account_id, model::AccountStatus status,
                        std::optional<std::string> last_error) {
    auto account = store::load_account(*engine.store, account_id);
    if (account && *account) {
        model::Account a = std::move(**account);
        a.status = status;
        a.last_error = std::move(last_error);
        if (status == model::AccountStatus::ok) a.last_sync_at = engine.now_millis();
        // The status is what the list shows, not mail: a failed write leaves the
        // stored status as it was, the event below carries the list as stored, and
        // the next round writes the status again.
        (void)store::upsert_account(*engine.store, a);
    }
    emit_accounts_changed(engine);
}

bool shutdown_engine(Engine& engine, std::chrono::steady_clock::duration limit) {
    engine.remote_workers.close_all();
    return engine.tasks.shutdown(limit);
}

Result<std::shared_ptr<Engine>> open_reading_engine(
    const fs::path& data_dir, std::shared_ptr<credentials::SecretStore> secrets,
    std::shared_ptr<EventSink> sink, runtime::executor executor,
    const store::UpgradeProgressFn& progress) {
    EngineOptions options;
    options.executor = std::move(executor);
    options.upgrade_progress = progress;
    return open_reading_engine(data_dir, std::move(secrets), std::move(sink), std::move(options));
}

std::vector<std::string> access_tokens_to_redact(Engine& engine) {
    std::vector<std::string> tokens;
    auto accounts = store::load_accounts(*engine.store);
    for (const auto& a : accounts.value_or(std::vector<model::Account>{})) {
        if (auto token = engine.access_tokens.get(a.id)) tokens.push_back(std::move(token->token));
    }
    return tokens;
}

}  // namespace mail_core::engine
