/*
 * Serves contact suggestions, the contact list and contact deletion as store calls on the blocking
 * pool. The string parameters are taken by value and live in the coroutine frame, so the lambdas
 * can capture them by reference across the wait.
 */
#include "engine/api/contacts.h"

#include <set>

#include "engine/core/blocking.h"
#include "engine/core/engine.h"
#include "store/accounts.h"
#include "store/contacts.h"

namespace mail_core::engine {

namespace {

constexpr std::int64_t kSuggestionLimit = 8;
constexpr std::int64_t kContactListLimit = 2000;

}  // namespace

runtime::awaitable<Result<std::vector<model::Address>>> suggest_contacts(
    std::shared_ptr<Engine> engine, std::string prefix) {
    auto& db = *engine->store;
    co_return co_await run_store_call(
        [&] { return store::load_contact_suggestions(db, prefix, kSuggestionLimit); });
}

runtime::awaitable<Result<std::vector<model::Contact>>> list_contacts(
    std::shared_ptr<Engine> engine, std::string query) {
    auto& db = *engine->store;
    co_return co_await run_store_call([&]() -> Result<std::vector<model::Contact>> {
        auto accounts = TRY(store::load_accounts(db));
        std::set<std::string> own;
        // Contacts are compared exactly as stored, so an own address is hidden only if its contact
        // row already has the form lowercase_full gives.
        for (const auto& a : accounts) own.insert(store::lowercase_full(a.email));
        auto contacts = TRY(store::load_contacts(db, query, kContactListLimit));
        // The limit was applied before this step, so 2000 loaded rows with two own addresses give
        // 1998.
        std::erase_if(contacts, [&](const model::Contact& c) { return own.contains(c.email); });
        return contacts;
    });
}

runtime::awaitable<Result<void>> delete_contact(std::shared_ptr<Engine> engine, std::string email) {
    auto& db = *engine->store;
    co_return co_await run_store_call([&] { return store::delete_contact_row(db, email); });
}

}  // namespace mail_core::engine
