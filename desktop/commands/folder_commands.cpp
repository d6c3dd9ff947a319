// Folder and provider commands: an account's stored folders, a new folder made on
// the server and stored at once, and the built-in provider presets that pre-fill
// the add-account wizard.
#include "commands/handlers.h"
#include "credentials/providers.h"
#include "engine/api/organising.h"
#include "text/utf8.h"

namespace orvanta::commands::handlers {

using mail_core::credentials::Provider;
using mail_core::runtime::awaitable;

awaitable<Result<std::vector<mail_core::model::Folder>>> list_folders(
    CommandCall& call, Arguments<args::OptionalAccount> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await mail_core::engine::list_folders(state.engine, std::move(a.account_id));
}

awaitable<Result<mail_core::model::Folder>> create_folder(CommandCall& call,
                                                          Arguments<args::CreateFolder> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await mail_core::engine::create_folder(state.engine, std::move(a.account_id),
                                                        std::move(a.name));
}

awaitable<Result<std::optional<Provider>>> detect_provider(CommandCall&,
                                                           Arguments<args::Email> in) {
    CO_TRY(auto a, in.read());
    // An address with a second "@" names no provider's domain.
    if (a.email.find('@') != a.email.rfind('@')) co_return std::optional<Provider>{};
    co_return mail_core::credentials::provider_for_address(a.email);
}

awaitable<Result<std::vector<Provider>>> list_providers(CommandCall&) {
    co_return mail_core::credentials::provider_presets();
}

}  // namespace orvanta::commands::handlers
