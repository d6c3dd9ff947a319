// get_draft, save_draft and delete_draft keep drafts on this machine; send,
// cancel_send, retry_send and list_outbox drive the outbox. Nothing here talks
// to a mail server: send only queues an item with its send time, and the
// engine's outbox worker sends it when it is due.
#include "commands/handlers.h"
#include "engine/api/drafts.h"

namespace orvanta::commands::handlers {

namespace model = mail_core::model;
namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

awaitable<Result<std::optional<model::Draft>>> get_draft(CommandCall& call,
                                                         Arguments<args::DraftId> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::load_draft(state.engine, std::move(a.draft_id));
}

awaitable<Result<std::string>> save_draft(CommandCall& call, Arguments<args::SaveDraft> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::save_draft(state.engine, std::move(a.draft));
}

awaitable<Result<Null>> delete_draft(CommandCall& call, Arguments<args::DraftId> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    CO_TRY_VOID(co_await engine::discard_local_draft(state.engine, std::move(a.draft_id)));
    co_return Null{};
}

awaitable<Result<model::OutboxItem>> send(CommandCall& call, Arguments<args::Send> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::queue_send(state.engine, std::move(a.draft), a.send_at);
}

awaitable<Result<model::Draft>> cancel_send(CommandCall& call, Arguments<args::OutboxId> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::cancel_send(state.engine, std::move(a.outbox_id));
}

awaitable<Result<Null>> retry_send(CommandCall& call, Arguments<args::OutboxId> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    CO_TRY_VOID(co_await engine::retry_send(state.engine, std::move(a.outbox_id)));
    co_return Null{};
}

awaitable<Result<std::vector<model::OutboxItem>>> list_outbox(CommandCall& call) {
    CO_TRY(auto state, call.state());
    co_return co_await engine::list_outbox(state.engine);
}

}  // namespace orvanta::commands::handlers
