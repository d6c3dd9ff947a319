// The sync round. One connection serves the whole round; a folder that fails
// with a lost connection makes the round log in again once for the folders after
// it. Errors before the folder loop end the round at once, dropping the
// connection without LOGOUT.
#include "engine/sync/sync_round.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "engine/api/sync.h"
#include "engine/core/blocking.h"
#include "engine/core/credential.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "engine/organising/server_folders.h"
#include "engine/sync/folder_sync.h"
#include "engine/sync/prefetch.h"
#include "imap/commands.h"
#include "imap/mailboxes.h"
#include "store/folders.h"

namespace mail_core::engine {

namespace {

using model::FolderRole;

Result<std::optional<model::Account>> read_account(Engine& engine, std::string_view id) {
    return store::load_account(*engine.store, id);
}

}  // namespace

bool round_should_reconnect(const Error& error) {
    // A closed session is what every command answers once the connection is gone:
    // going on with it would fail every remaining folder the same way.
    switch (error.kind) {
        case ErrorKind::timeout:
        case ErrorKind::connection_lost:
        case ErrorKind::protocol:
        case ErrorKind::already_exists:
        case ErrorKind::messages_gone:
        case ErrorKind::service_disabled:
            return true;
        default:
            return false;
    }
}

namespace {

// The round itself; sync_account_round records how it ended.
runtime::awaitable<Result<void>> round_of(std::shared_ptr<Engine> engine, std::string account_id) {
    auto& st = *engine->store;
    auto log = engine_log();
    CO_TRY(auto first, co_await run_store_call([&] { return read_account(*engine, account_id); }));
    if (!first) co_return fail(not_found(kAccountMissingText));
    if (!first->enabled) co_return Result<void>{};
    model::Account account = std::move(*first);
    const std::string email = account.email;

    const auto round_start = std::chrono::steady_clock::now();
    log->info("[{}] 开始同步：读取凭据", email);
    CO_TRY(auto credential, co_await account_credential(engine, account));

    co_await run_store_call([&] {
        set_account_status(*engine, account_id, model::AccountStatus::syncing, std::nullopt);
    });
    log->info("[{}] 连接 {}:{}", email, account.imap.host, account.imap.port);
    CO_TRY(auto session, co_await connect_account(*engine, account, credential));
    log->info("[{}] 登录成功（{} ms），列文件夹", email, millis_since(round_start));

    CO_TRY(auto listed, co_await imap::list_mailboxes(session));
    log->info("[{}] 服务器共 {} 个文件夹", email, listed.size());
    FolderPlan plan = plan_folders(listed);
    // An empty listing, or one without an Inbox, would prune every folder (with
    // its messages, pins and snoozes) on the word of a broken answer.
    if (!plan.roles.contains(FolderRole::inbox)) {
        log->warn("[{}] {}", email, kNoInboxListedText);
        co_return fail(ErrorKind::other, std::string(kNoInboxListedText));
    }

    CO_TRY_VOID(co_await run_store_call([&]() -> Result<void> {
        auto stored = TRY(store::load_folders(st, account_id));
        std::vector<std::string> keep;
        for (const auto& f : plan.work) keep.push_back(f.path);
        for (const auto& f : stored) {
            if (f.role == FolderRole::archive && !plan.paths.contains(f.path))
                keep.push_back(f.path);
        }
        return store::prune_folders(st, account_id, keep);
    }));

    std::vector<std::string> changed;
    std::size_t announced = 0;
    std::uint64_t blocked = 0;
    std::vector<std::string> failures;
    for (const auto& folder : plan.work) {
        CO_TRY(auto now,
               co_await run_store_call([&] { return read_account(*engine, account_id); }));
        if (!now) co_return fail(ErrorKind::not_found, "账号已删除");
        if (!now->enabled) break;

        const auto folder_start = std::chrono::steady_clock::now();
        log->info("[{}] 同步文件夹 {}（{}）", email, folder.name, folder.path);
        auto synced = co_await sync_folder(engine, session, account_id, folder, changed, plan.paths,
                                           plan.roles);
        if (synced) {
            blocked += *synced;
            log->info("[{}] 文件夹 {} 完成（{} ms）", email, folder.name,
                      millis_since(folder_start));
            if (changed.size() > announced) {
                std::vector<std::string> fresh(changed.begin() + announced, changed.end());
                announced = changed.size();
                engine->sink->emit(EngineEvent{EngineEvent::Changed{account_id, std::move(fresh)}});
            }
            if (folder.role == FolderRole::inbox)
                co_await prefetch_recent_bodies(engine, session, account_id, folder.path);
            continue;
        }
        const Error& error = synced.error();
        log->warn("[{}] 同步文件夹 {}（{}）失败（{} ms）：{}", email, folder.name, folder.path,
                  millis_since(folder_start), error);
        // The failure counts for the round also when the connection comes back:
        // a folder that drops it every time would otherwise never be synced
        // while the account shows "ok".
        failures.push_back(fmt::format("{}：{}", folder.name, error));
        if (round_should_reconnect(error)) {
            if (session.session) session.session->close();
            auto again = co_await connect_account(*engine, account, credential);
            if (!again) {
                log->warn("[{}] 重新连接失败：{}", email, again.error());
                co_return fail(ErrorKind::other,
                               fmt::format("部分文件夹同步失败：{}", fmt::join(failures, "；")));
            }
            session = std::move(*again);
            log->info("[{}] 已重新连接", email);
            // The failed folder is not retried: the next round takes it up.
        }
    }

    co_await imap::imap_logout(std::move(session));
    if (blocked > 0) engine->sink->emit(EngineEvent{EngineEvent::Blocked{blocked}});
    engine->sink->emit(EngineEvent{EngineEvent::Changed{account_id, changed}});
    log->info("[{}] 本轮同步结束，用时 {} ms，失败 {} 个文件夹", email, millis_since(round_start),
              failures.size());
    if (!failures.empty())
        co_return fail(ErrorKind::other,
                       fmt::format("部分文件夹同步失败：{}", fmt::join(failures, "；")));
    co_await run_store_call(
        [&] { set_account_status(*engine, account_id, model::AccountStatus::ok, std::nullopt); });
    co_return Result<void>{};
}

}  // namespace

runtime::awaitable<Result<void>> sync_account_round(std::shared_ptr<Engine> engine,
                                                    std::string account_id) {
    auto round = co_await round_of(engine, account_id);
    // Every way the round fails is recorded here, whoever runs it: a round of
    // the command-line tool would otherwise leave "syncing" without its error.
    // An abandoned round never gets here and stays "syncing" (see the loop).
    if (!round) {
        co_await run_store_call([&] {
            set_account_status(*engine, account_id, model::AccountStatus::error,
                               round.error().text);
        });
    }
    co_return round;
}

runtime::awaitable<Result<void>> run_sync_round(std::shared_ptr<Engine> engine,
                                                model::Account account) {
    co_return co_await sync_account_round(std::move(engine), std::move(account.id));
}

runtime::awaitable<Result<void>> sync_account_and_wait(std::shared_ptr<Engine> engine,
                                                       model::Account account) {
    const std::string account_id = account.id;
    auto round = co_await run_sync_round(engine, std::move(account));
    co_await await_remote_queue_idle(*engine, account_id);
    co_return round;
}

}  // namespace mail_core::engine
