// list_messages (one page of a mailbox view, or the local drafts for the Drafts
// mailbox) and mark_all_read.
#include "commands/handlers.h"
#include "engine/api/messages.h"
#include "engine/api/organising.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace search = mail_core::search;
namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

awaitable<Result<Json>> list_messages(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto query, call.arg<search::ListQuery>("query"));
    CO_TRY(auto page, co_await engine::list_messages(state.engine, std::move(query)));
    co_return json::to_json(page);
}

awaitable<Result<Json>> mark_all_read(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto mailbox, call.arg<search::MailboxRef>("mailbox"));
    CO_TRY(auto search_text, call.optional_arg<std::string>("search"));
    CO_TRY(auto count, co_await engine::mark_all_read(state.engine, std::move(mailbox),
                                                      std::move(search_text)));
    co_return Json(count);
}

}  // namespace orvanta::commands::handlers
