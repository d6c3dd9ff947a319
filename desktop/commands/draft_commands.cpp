// get_draft, save_draft and delete_draft keep drafts on this machine; send,
// cancel_send, retry_send and list_outbox drive the outbox. Nothing here talks
// to a mail server: send only queues an item with its send time, and the
// engine's outbox worker sends it when it is due.
#include <algorithm>

#include "commands/handlers.h"
#include "engine/blocking.h"
#include "engine/local_drafts.h"
#include "engine/outgoing_files.h"
#include "store/drafts.h"
#include "store/outbox.h"
#include "store/settings.h"
#include "store/uuid.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace store = mail_core::store;
namespace engine = mail_core::engine;
using engine::EngineEvent;
using engine::run_store_call;
using mail_core::runtime::awaitable;

namespace {

// Every attachment must name a file the outgoing mail may carry: one the user
// chose, dropped or pasted, or one in the data directory's own folders. Whoever
// can write a draft could otherwise mail away any file the user can read.
Result<void> check_attachments(const engine::Engine& eng, const store::Draft& draft) {
    for (const auto& a : draft.attachments) {
        auto checked = eng.outgoing_files.check(a.path, a.filename);
        if (!checked) return fail(checked.error());
    }
    return {};
}

void emit_outbox(engine::Engine& eng, store::OutboxItem item) {
    eng.sink->emit(EngineEvent{EngineEvent::Outbox{std::move(item)}});
}

// The state and the stored item named by `outboxId`, for cancel and retry.
struct OutboxTarget {
    AppState state;
    store::OutboxItem item;
};
awaitable<Result<OutboxTarget>> read_outbox_target(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("outboxId");
    if (!id) co_return fail(id.error());
    auto& st = *state->engine->store;
    auto item = co_await run_store_call([&] { return store::load_outbox_item(st, *id); });
    if (!item) co_return fail(item.error());
    if (!*item) co_return fail(std::string("发件箱里找不到这封邮件"));
    co_return OutboxTarget{std::move(*state), std::move(**item)};
}

}  // namespace

Result<Json> get_draft(CommandCall& call) {
    auto state = call.state();
    if (!state) return fail(state.error());
    auto id = call.arg<std::string>("draftId");
    if (!id) return fail(id.error());
    auto draft = store::load_draft(*state->engine->store, *id);
    if (!draft) return fail(draft.error());
    if (!*draft) return Json(nullptr);
    return json::to_json((*draft)->draft);
}

awaitable<Result<Json>> save_draft(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto draft = call.arg<store::Draft>("draft");
    if (!draft) co_return fail(draft.error());
    auto& eng = *state->engine;
    if (auto checked = check_attachments(eng, *draft); !checked) co_return fail(checked.error());
    if (!draft->id) draft->id = store::new_uuid();
    const std::string id = *draft->id;
    const std::int64_t now = eng.now_millis();
    auto saved = co_await run_store_call([&] {
        return store::upsert_draft(*eng.store, id, draft->account_id, *draft, std::nullopt,
                                   std::nullopt, now);
    });
    if (!saved) co_return fail(saved.error());
    if (auto folder = co_await run_store_call(
            [&] { return engine::drafts_folder_id(eng, draft->account_id); })) {
        eng.sink->emit(EngineEvent{EngineEvent::Changed{draft->account_id, {*folder}}});
    }
    co_return Json(id);
}

awaitable<Result<Json>> delete_draft(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("draftId");
    if (!id) co_return fail(id.error());
    auto& eng = *state->engine;
    auto deleted = co_await run_store_call([&] { return engine::delete_local_draft(eng, *id); });
    if (!deleted) co_return fail(deleted.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> send(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto draft = call.arg<store::Draft>("draft");
    if (!draft) co_return fail(draft.error());
    auto send_at = call.optional_arg<std::int64_t>("sendAt");
    if (!send_at) co_return fail(send_at.error());
    auto& eng = *state->engine;

    auto settings = co_await run_store_call([&] { return store::load_settings(*eng.store); });
    if (!settings) co_return fail(settings.error());
    if (auto checked = check_attachments(eng, *draft); !checked) co_return fail(checked.error());
    // The store clamps the delay on reading; clamping again here keeps the sum
    // in range whatever reaches this point.
    const std::int64_t delay =
        std::clamp<std::int64_t>(settings->undo_send_seconds, 0, store::kMaxUndoSendSeconds);
    store::OutboxItem item{store::new_uuid(), std::move(*draft),
                           send_at->value_or(eng.now_millis() + delay * 1000),
                           store::OutboxStatus::pending, std::nullopt};
    auto stored = co_await run_store_call(
        [&] { return store::upsert_outbox_item(*eng.store, item.draft.account_id, item); });
    if (!stored) co_return fail(stored.error());
    emit_outbox(eng, item);
    eng.outbox_notifier.notify();
    co_return json::to_json(item);
}

awaitable<Result<Json>> cancel_send(CommandCall& call) {
    auto target = co_await read_outbox_target(call);
    if (!target) co_return fail(target.error());
    auto& eng = *target->state.engine;
    auto cancelled = co_await run_store_call(
        [&] { return store::cancel_outbox_item(*eng.store, target->item.id); });
    if (!cancelled) co_return fail(cancelled.error());
    if (!*cancelled) {
        switch (target->item.status) {
            case store::OutboxStatus::sending:
                co_return fail(std::string("邮件正在发送，无法撤回"));
            case store::OutboxStatus::sent:
                co_return fail(std::string("邮件已经发出，无法撤回"));
            default:
                co_return fail(std::string("邮件状态已变化，无法撤回"));
        }
    }
    auto report = target->item;
    report.status = store::OutboxStatus::cancelled;
    report.error.reset();
    emit_outbox(eng, report);
    co_return json::to_json(report.draft);
}

awaitable<Result<Json>> retry_send(CommandCall& call) {
    auto target = co_await read_outbox_target(call);
    if (!target) co_return fail(target.error());
    auto& eng = *target->state.engine;
    const std::int64_t now = eng.now_millis();
    auto changed = co_await run_store_call(
        [&] { return store::retry_outbox_item(*eng.store, target->item, now); });
    if (!changed) co_return fail(changed.error());
    if (!*changed) co_return fail(std::string("只有发送失败的邮件可以重试"));
    auto report = target->item;
    report.status = store::OutboxStatus::pending;
    report.error.reset();
    report.send_at = now;
    emit_outbox(eng, std::move(report));
    eng.outbox_notifier.notify();
    co_return Json(nullptr);
}

awaitable<Result<Json>> list_outbox(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto& st = *state->engine->store;
    auto items = co_await run_store_call([&] { return store::load_unsent_outbox(st); });
    if (!items) co_return fail(items.error());
    co_return json::to_json(*items);
}

}  // namespace orvanta::commands::handlers
