// The outbox worker. The claim is the one guard against sending an item twice or
// after it was cancelled: it changes the row only while it is still pending.
// Sending itself is the engine's send_outbox_item hook.
#include "engine/drafts/outbox.h"

#include "engine/core/blocking.h"
#include "engine/core/engine.h"

namespace mail_core::engine {

std::vector<model::OutboxItem> due_outbox_items(std::vector<model::OutboxItem> items,
                                                std::int64_t now) {
    std::erase_if(items, [&](const model::OutboxItem& item) {
        return item.status != model::OutboxStatus::pending || item.send_at > now;
    });
    return items;
}

runtime::awaitable<void> run_outbox_pass(std::shared_ptr<Engine> engine) {
    auto& db = *engine->store;
    const std::int64_t now = engine->now_millis();
    auto unsent = co_await run_store_call([&] { return store::load_unsent_outbox(db); });
    if (!unsent) co_return;
    for (auto item : due_outbox_items(std::move(*unsent), now)) {
        item.status = model::OutboxStatus::sending;
        auto claimed = co_await run_store_call([&] { return store::claim_outbox_item(db, item); });
        if (!claimed || !*claimed) continue;
        engine->sink->emit(EngineEvent{EngineEvent::Outbox{item}});
        auto sent = co_await engine->hooks.send_outbox_item(engine, item.draft);
        if (sent) {
            // A row that cannot be deleted stays "sending": the worker never sends
            // it again, and the next start reports it as interrupted, with the text
            // that tells the user it may have gone out. Nothing is sent twice unasked.
            co_await run_store_call([&] { (void)store::delete_outbox_item(db, item.id); });
            item.status = model::OutboxStatus::sent;
            item.error.reset();
        } else {
            item.status = model::OutboxStatus::failed;
            item.error = sent.error().text;
            // A failed write leaves the row "sending" with its draft: the mail stays
            // in the outbox, the event reports the failure, and the next start
            // turns the row into a failed item the user can retry.
            co_await run_store_call(
                [&] { (void)store::upsert_outbox_item(db, item.draft.account_id, item); });
        }
        engine->sink->emit(EngineEvent{EngineEvent::Outbox{item}});
    }
}

runtime::awaitable<void> run_outbox_worker(std::shared_ptr<Engine> engine) {
    for (;;) {
        // Notified or not, the wait ends in a pass: which one ended it does not matter.
        (void)co_await engine->outbox_notifier.wait_for(engine->timings.outbox_tick);
        if (!engine->hooks.send_outbox_item) continue;
        co_await run_outbox_pass(engine);
    }
}

}  // namespace mail_core::engine
