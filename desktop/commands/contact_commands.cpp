// search_contacts, list_contacts and delete_contact: the addresses the user has
// corresponded with, for the address autocomplete and the contacts view.
#include "commands/handlers.h"
#include "engine/api/contacts.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

awaitable<Result<Json>> search_contacts(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto prefix, call.arg<std::string>("prefix"));
    CO_TRY(auto found, co_await engine::suggest_contacts(state.engine, std::move(prefix)));
    co_return json::to_json(found);
}

awaitable<Result<Json>> list_contacts(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto query, call.arg<std::string>("query"));
    CO_TRY(auto contacts, co_await engine::list_contacts(state.engine, std::move(query)));
    co_return json::to_json(contacts);
}

awaitable<Result<Json>> delete_contact(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto email, call.arg<std::string>("email"));
    CO_TRY_VOID(co_await engine::delete_contact(state.engine, std::move(email)));
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
