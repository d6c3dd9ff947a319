// search_contacts, list_contacts and delete_contact: the addresses the user has
// corresponded with, for the address autocomplete and the contacts view. They
// reach the store only.
#include <set>

#include "commands/handlers.h"
#include "engine/blocking.h"
#include "store/accounts.h"
#include "store/contacts.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace store = mail_core::store;
using mail_core::engine::run_store_call;
using mail_core::runtime::awaitable;

namespace {

constexpr std::int64_t kSuggestionLimit = 8;
constexpr std::int64_t kContactListLimit = 2000;

}  // namespace

awaitable<Result<Json>> search_contacts(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto prefix = call.arg<std::string>("prefix");
    if (!prefix) co_return fail(prefix.error());
    auto& st = *state->engine->store;
    auto found = co_await run_store_call(
        [&] { return store::load_contact_suggestions(st, *prefix, kSuggestionLimit); });
    if (!found) co_return fail(found.error());
    co_return json::to_json(*found);
}

awaitable<Result<Json>> list_contacts(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto query = call.arg<std::string>("query");
    if (!query) co_return fail(query.error());
    auto& st = *state->engine->store;
    auto accounts = co_await run_store_call([&] { return store::load_accounts(st); });
    if (!accounts) co_return fail(accounts.error());
    std::set<std::string> own;
    for (const auto& a : *accounts) own.insert(store::lowercase_full(a.email));
    auto contacts = co_await run_store_call(
        [&] { return store::load_contacts(st, *query, kContactListLimit); });
    if (!contacts) co_return fail(contacts.error());
    // The user's own addresses are counted as mail goes out, but are no contacts.
    std::erase_if(*contacts, [&](const store::Contact& c) { return own.contains(c.email); });
    co_return json::to_json(*contacts);
}

awaitable<Result<Json>> delete_contact(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto email = call.arg<std::string>("email");
    if (!email) co_return fail(email.error());
    auto& st = *state->engine->store;
    auto deleted = co_await run_store_call([&] { return store::delete_contact_row(st, *email); });
    if (!deleted) co_return fail(deleted.error());
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
