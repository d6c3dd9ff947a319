// list_messages (one page of a mailbox view, or the local drafts for the Drafts
// mailbox) and mark_all_read.
#include "commands/handlers.h"
#include "engine/api/messages.h"
#include "engine/api/organising.h"

namespace orvanta::commands::handlers {

namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

awaitable<Result<mail_core::model::MessagePage>> list_messages(CommandCall& call,
                                                               Arguments<args::ListMessages> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::list_messages(state.engine, std::move(a.query));
}

awaitable<Result<std::int64_t>> mark_all_read(CommandCall& call, Arguments<args::MarkAllRead> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::mark_all_read(state.engine, std::move(a.mailbox),
                                             std::move(a.search));
}

}  // namespace orvanta::commands::handlers
