// search_contacts, list_contacts and delete_contact: the addresses the user has
// corresponded with, for the address autocomplete and the contacts view.
#include "commands/handlers.h"
#include "engine/api/contacts.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

awaitable<Result<Json>> search_contacts(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto prefix = call.arg<std::string>("prefix");
    if (!prefix) co_return fail(prefix.error());
    auto found = co_await engine::suggest_contacts(state->engine, std::move(*prefix));
    if (!found) co_return fail(found.error());
    co_return json::to_json(*found);
}

awaitable<Result<Json>> list_contacts(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto query = call.arg<std::string>("query");
    if (!query) co_return fail(query.error());
    auto contacts = co_await engine::list_contacts(state->engine, std::move(*query));
    if (!contacts) co_return fail(contacts.error());
    co_return json::to_json(*contacts);
}

awaitable<Result<Json>> delete_contact(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto email = call.arg<std::string>("email");
    if (!email) co_return fail(email.error());
    auto deleted = co_await engine::delete_contact(state->engine, std::move(*email));
    if (!deleted) co_return fail(deleted.error());
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
