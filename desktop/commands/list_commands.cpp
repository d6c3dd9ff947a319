// list_messages (one page of a mailbox view, or the local drafts for the Drafts
// mailbox) and mark_all_read.
#include "commands/handlers.h"
#include "engine/blocking.h"
#include "engine/message_list.h"
#include "engine/message_ops.h"
#include "search/queries.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace search = mail_core::search;
namespace engine = mail_core::engine;
using engine::run_store_call;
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
    auto& eng = *state->engine;
    auto ids = co_await run_store_call([&]() {
        return search::unread_ids_in_view(*eng.store, *mailbox, *search_text, eng.now_millis());
    });
    if (!ids) co_return fail(ids.error());
    if (ids->empty()) co_return Json(0);
    const auto count = static_cast<std::int64_t>(ids->size());
    auto marked = co_await mail_core::engine::set_seen_flags(state->engine, std::move(*ids), true);
    if (!marked) co_return fail(marked.error());
    co_return Json(count);
}

}  // namespace orvanta::commands::handlers
