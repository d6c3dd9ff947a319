// get_draft, save_draft and delete_draft keep drafts on this machine; send,
// cancel_send, retry_send and list_outbox drive the outbox. Nothing here talks
// to a mail server: send only queues an item with its send time, and the
// engine's outbox worker sends it when it is due.
#include "commands/handlers.h"
#include "engine/api/drafts.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace model = mail_core::model;
namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

awaitable<Result<Json>> get_draft(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("draftId"));
    CO_TRY(auto draft, co_await engine::load_draft(state.engine, std::move(id)));
    if (!draft) co_return Json(nullptr);
    co_return json::to_json(*draft);
}

awaitable<Result<Json>> save_draft(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto draft, call.arg<model::Draft>("draft"));
    CO_TRY(auto id, co_await engine::save_draft(state.engine, std::move(draft)));
    co_return Json(std::move(id));
}

awaitable<Result<Json>> delete_draft(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("draftId"));
    CO_TRY_VOID(co_await engine::discard_local_draft(state.engine, std::move(id)));
    co_return Json(nullptr);
}

awaitable<Result<Json>> send(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto draft, call.arg<model::Draft>("draft"));
    CO_TRY(auto send_at, call.optional_arg<std::int64_t>("sendAt"));
    CO_TRY(auto item, co_await engine::queue_send(state.engine, std::move(draft), send_at));
    co_return json::to_json(item);
}

awaitable<Result<Json>> cancel_send(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("outboxId"));
    CO_TRY(auto draft, co_await engine::cancel_send(state.engine, std::move(id)));
    co_return json::to_json(draft);
}

awaitable<Result<Json>> retry_send(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto id, call.arg<std::string>("outboxId"));
    CO_TRY_VOID(co_await engine::retry_send(state.engine, std::move(id)));
    co_return Json(nullptr);
}

awaitable<Result<Json>> list_outbox(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto items, co_await engine::list_outbox(state.engine));
    co_return json::to_json(items);
}

}  // namespace orvanta::commands::handlers
