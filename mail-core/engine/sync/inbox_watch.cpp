/*
 * Connects, notes what SELECT reports for the Inbox as a baseline, then waits in slices and
 * selects again to compare. A pushed text or a different SELECT result leads to one quick sync
 * over the same session, after which the watch logs out. Errors from connecting, listing,
 * selecting or idling go back to the caller, while a failed quick sync is only logged and the
 * watch still returns success.
 */
#include "engine/sync/inbox_watch.h"

#include <algorithm>
#include <chrono>

#include "engine/core/log.h"
#include "engine/organising/server_folders.h"
#include "engine/sync/folder_sync.h"
#include "engine/sync/prefetch.h"
#include "engine/sync/sync_round.h"
#include "imap/commands.h"
#include "imap/mailboxes.h"

namespace mail_core::engine {

namespace {

// The quick sync of the Inbox after a change, on the watch's own session.
runtime::awaitable<void> quick_inbox_sync(std::shared_ptr<Engine> engine,
                                          imap::ImapSession& session, const model::Account& account,
                                          const std::vector<imap::ListedMailbox>& listed) {
    const FolderPlan plan = plan_folders(listed);
    auto inbox = std::find_if(plan.work.begin(), plan.work.end(),
                              [](const auto& m) { return m.role == model::FolderRole::inbox; });
    // With no Inbox in the listing nothing is synchronised, yet the caller still ends its watch as
    // if the change had been handled.
    if (inbox == plan.work.end()) co_return;
    std::vector<std::string> changed;
    const auto started = std::chrono::steady_clock::now();
    auto synced =
        co_await sync_folder(engine, session, account.id, *inbox, changed, plan.paths, plan.roles);
    if (!synced) {
        engine_log()->warn("收件箱快速收取失败：{}", synced.error());
    } else {
        if (*synced > 0) engine->sink->emit(EngineEvent{EngineEvent::Blocked{*synced}});
        engine_log()->info("收件箱快速收取完成（{} ms）", millis_since(started));
    }
    // Sent after a failed sync too: sync_folder fills the list by reference, so what it noted
    // before the error is still announced.
    if (!changed.empty())
        engine->sink->emit(EngineEvent{EngineEvent::Changed{account.id, std::move(changed)}});
    co_await prefetch_recent_bodies(engine, session, account.id, inbox->path);
}

}  // namespace

runtime::awaitable<Result<void>> watch_inbox(std::shared_ptr<Engine> engine, model::Account account,
                                             model::LoginCredential credential,
                                             std::int64_t started_ms) {
    CO_TRY(auto session, co_await connect_account(*engine, account, std::move(credential)));
    CO_TRY(auto listed, co_await imap::list_mailboxes(session));
    CO_TRY(auto baseline, co_await imap::select_mailbox(session, "INBOX"));

    const auto& t = engine->timings;
    for (;;) {
        // The time counts from the caller's start, so connecting and listing use up part of the
        // watch.
        const Duration elapsed = engine->monotonic->since(started_ms);
        if (elapsed >= t.inbox_watch) break;
        // The last slice is cut to the time left: with a watch of 60 s, slices of 25 s and 50 s
        // elapsed, it waits 10 s.
        const auto slice = std::min<Duration>(t.inbox_watch - elapsed, t.watch_slice);
        std::optional<std::string> push;
        if (imap::has_capability(session, "IDLE")) {
            CO_TRY(auto waited, co_await imap::idle_wait(session, slice));
            push = std::move(waited);
        } else {
            co_await runtime::sleep_for(slice);
        }
        if (push) engine_log()->debug("[{}] 收件箱推送：{}", account.email, *push);
        CO_TRY(auto now, co_await imap::select_mailbox(session, "INBOX"));
        // The baseline is never moved forward, as the first difference already ends the loop.
        // After a plain sleep `push` is empty and this comparison alone decides.
        if (!push && now == baseline) continue;
        engine_log()->info(
            "[{}] 收件箱有变化（推送 {}，UIDNEXT {} → {}，封数 {} → {}），在这条连接上立即收取",
            account.email, push ? "true" : "false", baseline.uidnext, now.uidnext, baseline.exists,
            now.exists);
        co_await quick_inbox_sync(engine, session, account, listed);
        break;
    }
    co_await imap::imap_logout(std::move(session));
    co_return Result<void>{};
}

}  // namespace mail_core::engine
