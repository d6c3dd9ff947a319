/*
 * Saves and loads drafts and moves outbox items through their states. The functions hold the
 * engine by shared_ptr across their waits and reach the store through run_store_call. An outbox
 * change is written first and emitted to the sink only after the write succeeded; queued and
 * retried items also signal outbox_notifier. For an existing item the store call decides whether
 * the change is still allowed, and a refusal becomes an error text for the user.
 */
#include "engine/api/drafts.h"

#include <algorithm>

#include "engine/core/blocking.h"
#include "engine/core/engine.h"
#include "engine/drafts/local_drafts.h"
#include "model/uuid.h"
#include "store/drafts.h"
#include "store/outbox.h"
#include "store/settings.h"

namespace mail_core::engine {

namespace {

constexpr std::string_view kOutboxItemGoneText = "发件箱里找不到这封邮件";

// Every attachment must name a file the outgoing mail may carry: one the user
// chose, dropped or pasted, or one in the data directory's own folders. Whoever
// can write a draft could otherwise mail away any file the user can read.
Result<void> check_attachments(const Engine& engine, const model::Draft& draft) {
    // The first refused file ends the check with its error, so it has to run before anything is
    // written, as save_draft and queue_send do.
    for (const auto& a : draft.attachments) {
        TRY(engine.outgoing_files.check(a.path, a.filename));
    }
    return {};
}

void emit_outbox(Engine& engine, model::OutboxItem item) {
    engine.sink->emit(EngineEvent{EngineEvent::Outbox{std::move(item)}});
}

// Takes references, so the caller must keep the engine and the id alive until the result is there;
// cancel_send and retry_send hold both in their own frames.
runtime::awaitable<Result<model::OutboxItem>> stored_item(Engine& engine,
                                                          const std::string& outbox_id) {
    CO_TRY(auto item, co_await run_store_call(
                          [&] { return store::load_outbox_item(*engine.store, outbox_id); }));
    if (!item) co_return fail(ErrorKind::not_found, std::string(kOutboxItemGoneText));
    co_return std::move(*item);
}

}  // namespace

runtime::awaitable<Result<std::optional<model::Draft>>> load_draft(std::shared_ptr<Engine> engine,
                                                                   std::string draft_id) {
    CO_TRY(auto stored,
           co_await run_store_call([&] { return store::load_draft(*engine->store, draft_id); }));
    // An unknown id is a success with an empty value; only a failed store call is an error.
    if (!stored) co_return std::optional<model::Draft>{};
    co_return std::optional<model::Draft>(std::move(stored->draft));
}

runtime::awaitable<Result<std::string>> save_draft(std::shared_ptr<Engine> engine,
                                                   model::Draft draft) {
    auto& eng = *engine;
    CO_TRY_VOID(check_attachments(eng, draft));
    // A draft without an id is new. The caller must pass the returned id in later saves, or each
    // of them creates another draft.
    if (!draft.id) draft.id = model::new_uuid();
    const std::string id = *draft.id;
    const std::int64_t now = eng.now_millis();
    CO_TRY_VOID(co_await run_store_call([&] {
        return store::upsert_draft(*eng.store, id, draft.account_id, draft, std::nullopt,
                                   std::nullopt, now);
    }));
    // The draft is already stored here. Without a drafts folder to name, only the event is left
    // out and the save still succeeds.
    if (auto folder =
            co_await run_store_call([&] { return drafts_folder_id(eng, draft.account_id); })) {
        eng.sink->emit(EngineEvent{EngineEvent::Changed{draft.account_id, {*folder}}});
    }
    co_return id;
}

runtime::awaitable<Result<model::OutboxItem>> queue_send(std::shared_ptr<Engine> engine,
                                                         model::Draft draft,
                                                         std::optional<std::int64_t> send_at) {
    auto& eng = *engine;
    CO_TRY(auto settings,
           co_await run_store_call([&] { return store::load_settings(*eng.store); }));
    CO_TRY_VOID(check_attachments(eng, draft));
    // The store clamps the delay on reading; clamping again here keeps the sum
    // in range whatever reaches this point.
    const std::int64_t delay =
        std::clamp<std::int64_t>(settings.undo_send_seconds, 0, model::kMaxUndoSendSeconds);
    // With the clock at 1'000'000 ms and a delay of 10 s, send_at becomes 1'010'000. A given
    // send_at is used as it is, without the undo delay. Each call makes a new id, so queueing the
    // same draft twice gives two items.
    model::OutboxItem item{model::new_uuid(), std::move(draft),
                           send_at.value_or(eng.now_millis() + delay * 1000),
                           model::OutboxStatus::pending, std::nullopt};
    CO_TRY_VOID(co_await run_store_call(
        [&] { return store::upsert_outbox_item(*eng.store, item.draft.account_id, item); }));
    emit_outbox(eng, item);
    // Ends the outbox worker's wait early; without it the item would be noticed at the next tick.
    // The row must be stored by now, or the worker could wake and not find it.
    eng.outbox_notifier.notify();
    co_return item;
}

runtime::awaitable<Result<model::Draft>> cancel_send(std::shared_ptr<Engine> engine,
                                                     std::string outbox_id) {
    auto& eng = *engine;
    CO_TRY(auto item, co_await stored_item(eng, outbox_id));
    CO_TRY(auto cancelled,
           co_await run_store_call([&] { return store::cancel_outbox_item(*eng.store, item.id); }));
    if (!cancelled) {
        // The item was read before the cancel attempt, so its status can be older than the one
        // that made the store refuse. If it was still pending at that read and sending began in
        // between, the default text is used.
        switch (item.status) {
            case model::OutboxStatus::sending:
                co_return fail(ErrorKind::other, "邮件正在发送，无法撤回");
            case model::OutboxStatus::sent:
                co_return fail(ErrorKind::other, "邮件已经发出，无法撤回");
            default:
                co_return fail(ErrorKind::other, "邮件状态已变化，无法撤回");
        }
    }
    item.status = model::OutboxStatus::cancelled;
    item.error.reset();
    // Passes a copy, because the draft is still moved out of the item below.
    emit_outbox(eng, item);
    co_return std::move(item.draft);
}

runtime::awaitable<Result<void>> retry_send(std::shared_ptr<Engine> engine, std::string outbox_id) {
    auto& eng = *engine;
    CO_TRY(auto item, co_await stored_item(eng, outbox_id));
    const std::int64_t now = eng.now_millis();
    // The load above does not settle whether a retry is allowed; the store's answer does, so an
    // item that changed in between is refused.
    CO_TRY(auto changed, co_await run_store_call(
                             [&] { return store::retry_outbox_item(*eng.store, item, now); }));
    if (!changed) co_return fail(ErrorKind::other, "只有发送失败的邮件可以重试");
    item.status = model::OutboxStatus::pending;
    item.error.reset();
    // The same `now` went to the store, so the event and the row agree on the time.
    item.send_at = now;
    emit_outbox(eng, std::move(item));
    eng.outbox_notifier.notify();
    co_return Result<void>{};
}

runtime::awaitable<Result<std::vector<model::OutboxItem>>> list_outbox(
    std::shared_ptr<Engine> engine) {
    auto& db = *engine->store;
    co_return co_await run_store_call([&] { return store::load_unsent_outbox(db); });
}

runtime::awaitable<Result<void>> discard_local_draft(std::shared_ptr<Engine> engine,
                                                     std::string draft_id) {
    auto& eng = *engine;
    // delete_local_draft emits its Changed event itself, so here the sink is called from inside
    // the store call, unlike in save_draft.
    co_return co_await run_store_call([&] { return delete_local_draft(eng, draft_id); });
}

// Feeds the same outgoing_files that check_attachments asks, so the choice has to be recorded
// before a draft naming the file is saved or queued.
void record_file_choice(Engine& engine, const std::filesystem::path& file) {
    engine.outgoing_files.record_choice(file);
}

void allow_file_for_this_run(Engine& engine, const std::filesystem::path& file) {
    engine.outgoing_files.allow_for_this_run(file);
}

}  // namespace mail_core::engine
