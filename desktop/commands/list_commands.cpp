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
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto query = call.arg<search::ListQuery>("query");
    if (!query) co_return fail(query.error());
    auto page = co_await engine::list_messages(state->engine, std::move(*query));
    if (!page) co_return fail(page.error());
    co_return json::to_json(*page);
}

awaitable<Result<Json>> mark_all_read(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto mailbox = call.arg<search::MailboxRef>("mailbox");
    if (!mailbox) co_return fail(mailbox.error());
    auto search_text = call.optional_arg<std::string>("search");
    if (!search_text) co_return fail(search_text.error());
    auto count =
        co_await engine::mark_all_read(state->engine, std::move(*mailbox), std::move(*search_text));
    if (!count) co_return fail(count.error());
    co_return Json(*count);
}

}  // namespace orvanta::commands::handlers
