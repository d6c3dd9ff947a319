/*
 * Downloads missing message bodies in two ways that share one pattern: list the rows without a
 * body, load each message again, and pass it to fetch_body_by_structure. The prefetch borrows the
 * caller's session, while the fill logs in by itself and notes failed messages in a process-wide
 * set. start_body_fill claims the account in BodyFillAccounts before it spawns the task, and
 * FillSlot gives the claim back when the task ends.
 */
#include "engine/sync/prefetch.h"

#include <chrono>

#include "engine/core/blocking.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "engine/messages/body_fetch.h"
#include "engine/organising/server_folders.h"
#include "imap/commands.h"
#include "store/accounts.h"
#include "store/message_store.h"

namespace mail_core::engine {

namespace {

// The fill's own removal from BodyFillAccounts, on every way out.
struct FillSlot {
    std::string account_id;
    ~FillSlot() { BodyFillAccounts::process_wide().remove(account_id); }
};

// One fill run; an error ends it and is logged by the caller.
runtime::awaitable<Result<void>> fill_run(std::shared_ptr<Engine> engine,
                                          const std::string& account_id) {
    auto& st = *engine->store;
    // The set outlives the run: ids added below are handed to the query of the next run.
    auto& failures = store::BodyFetchFailures::process_wide();
    auto rows = co_await run_store_call(
        [&] { return store::load_messages_missing_body(st, account_id, failures); });
    // A failing store lists nothing: the run ends without work.
    if (!rows || rows->empty()) co_return Result<void>{};

    CO_TRY(auto account,
           co_await run_store_call([&] { return store::load_account(st, account_id); }));
    if (!account) co_return fail(not_found(kAccountMissingText));
    if (!account->enabled) co_return Result<void>{};

    CO_TRY(auto session, co_await open_account_session(engine, std::move(*account)));

    const auto started = std::chrono::steady_clock::now();
    // Taken after the login, so connecting does not count against body_fill_run.
    const std::int64_t run_start = engine->monotonic->elapsed_millis();
    int failures_in_a_row = 0;
    int fetched = 0;
    std::optional<std::string> selected;
    for (const auto& row : *rows) {
        // Tested between messages only, so a download under way is finished even when it passes
        // the time limit.
        if (engine->monotonic->since(run_start) > engine->timings.body_fill_run ||
            failures_in_a_row >= kFillFailuresInARow)
            break;
        auto message = co_await load_message_async(engine, row.message_id);
        // The list was read before the downloads began. A message deleted since, or given its body
        // by another path, is skipped without counting as a failure.
        if (!message || !*message || has_body(**message)) continue;
        // SELECT is sent only when the folder differs from the last one opened. The empty optional
        // differs from every id, so the first row always selects.
        if (selected != row.folder_id) {
            auto folder =
                co_await run_store_call([&] { return store::load_folder(st, row.folder_id); });
            // The connection is dropped without LOGOUT.
            if (!folder) co_return fail(folder.error());
            if (!*folder) continue;
            const std::string& path = (*folder)->folder.path;
            auto opened = co_await imap::select_mailbox(session, path);
            if (!opened) {
                engine_log()->warn("[{}] 补下正文：打开文件夹 {} 失败：{}", account_id, path,
                                   opened.error());
                failures.add(row.message_id);
                ++failures_in_a_row;
                // A failed SELECT leaves no mailbox selected in IMAP, so the old folder must be
                // forgotten, or later rows of it would be fetched with nothing open.
                selected.reset();
                continue;
            }
            selected = row.folder_id;
        }
        auto stored = co_await fetch_body_by_structure(engine, session, std::move(**message));
        if (stored) {
            ++fetched;
            // Only an unbroken series ends the run: two failures, a success and one more failure
            // leave the count at 1, below the limit of 3.
            failures_in_a_row = 0;
        } else {
            engine_log()->debug("补下正文失败：{}", stored.error());
            failures.add(row.message_id);
            ++failures_in_a_row;
        }
    }
    co_await imap::imap_logout(std::move(session));
    if (fetched > 0) {
        engine_log()->info("[{}] 后台补下正文 {} 封（{} ms）", account_id, fetched,
                           millis_since(started));
    }
    co_return Result<void>{};
}

}  // namespace

BodyFillAccounts& BodyFillAccounts::process_wide() {
    static BodyFillAccounts set;
    return set;
}

runtime::awaitable<void> prefetch_recent_bodies(std::shared_ptr<Engine> engine,
                                                imap::ImapSession& session, std::string account_id,
                                                std::string folder_path) {
    const std::string folder_id = model::folder_id_for(account_id, folder_path);
    // With the clock at 1,000,000,000 ms the cutoff is 740,800,000. A clock before the epoch is
    // taken as 0, which gives a negative cutoff.
    const std::int64_t cutoff = std::max<std::int64_t>(engine->now_millis(), 0) - kPrefetchWindowMs;
    auto rows = co_await run_store_call([&] {
        return store::load_recent_missing_body_uids(*engine->store, folder_id, cutoff,
                                                    kPrefetchCount);
    });
    if (!rows || rows->empty()) co_return;
    // Fetches work on the selected mailbox, so the folder is opened here whatever the session had
    // open. With no rows listed, no SELECT is sent.
    if (!co_await imap::select_mailbox(session, folder_path)) co_return;

    const auto started = std::chrono::steady_clock::now();
    int count = 0;
    for (const auto& row : *rows) {
        auto message = co_await load_message_async(engine, row.id);
        if (!message || !*message || has_body(**message)) continue;
        auto stored = co_await fetch_body_by_structure(engine, session, std::move(**message));
        // A message moved or deleted while its body was on the way is passed over;
        // any other failure ends the prefetch (the connection is usually gone).
        if (!stored && stored.error().kind == ErrorKind::not_found) continue;
        if (!stored) break;
        ++count;
    }
    engine_log()->info("预取正文 {} 封（{} ms）", count, millis_since(started));
}

runtime::awaitable<void> fill_missing_bodies(std::shared_ptr<Engine> engine,
                                             std::string account_id) {
    // Declared before the run starts, so the account is released on any exit. The slot holds its
    // own copy of the id.
    FillSlot slot{account_id};
    auto ended = co_await fill_run(std::move(engine), account_id);
    if (!ended) engine_log()->warn("后台补下正文出错，下一轮再试：{}", ended.error());
}

runtime::awaitable<bool> start_body_fill(std::shared_ptr<Engine> engine, std::string account_id) {
    auto rows = co_await run_store_call(
        [&] { return store::load_messages_missing_body(*engine->store, account_id); });
    if (!rows || rows->empty()) co_return false;
    // The claim comes before the spawn, so a second call finds the account taken even while the
    // new task has not begun.
    if (!BodyFillAccounts::process_wide().add(account_id)) co_return false;
    auto& tasks = engine->tasks;
    if (!tasks.spawn(fill_missing_bodies(engine, account_id), "body fill")) {
        // A refused task never ran its body, so no FillSlot exists to release the claim. Without
        // this line the account could get no fill until the process restarts.
        BodyFillAccounts::process_wide().remove(account_id);
        co_return false;
    }
    co_return true;
}

}  // namespace mail_core::engine
