// search_contacts, list_contacts and delete_contact: the addresses the user has
// corresponded with, for the address autocomplete and the contacts view.
#include "commands/handlers.h"
#include "engine/api/contacts.h"

namespace orvanta::commands::handlers {

namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

awaitable<Result<std::vector<mail_core::model::Address>>> search_contacts(
    CommandCall& call, Arguments<args::SearchContacts> in) {
    // The state is fetched before the arguments are read, so if it is not available that error is
    // answered, whatever the arguments hold.
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // The prefix is moved out of the local record, which is not used again afterwards.
    co_return co_await engine::suggest_contacts(state.engine, std::move(a.prefix));
}

awaitable<Result<std::vector<mail_core::model::Contact>>> list_contacts(
    CommandCall& call, Arguments<args::ListContacts> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::list_contacts(state.engine, std::move(a.query));
}

awaitable<Result<Null>> delete_contact(CommandCall& call, Arguments<args::Email> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // Awaited to the end before answering, so a failed deletion is returned as the error and null
    // means the engine reported success.
    CO_TRY_VOID(co_await engine::delete_contact(state.engine, std::move(a.email)));
    co_return Null{};
}

}  // namespace orvanta::commands::handlers
