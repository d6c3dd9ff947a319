// Folder and provider commands: an account's stored folders, a new folder made on
// the server and stored at once, and the built-in provider presets that pre-fill
// the add-account wizard.
#include "commands/folder_commands.h"

#include "commands/handlers.h"
#include "credentials/providers.h"
#include "engine/api/organising.h"
#include "text/utf8.h"

namespace orvanta::commands {

using mail_core::runtime::awaitable;

ProviderInfo provider_info(const mail_core::credentials::Provider& p) {
    ProviderInfo out{p.id, p.name, p.domains, p.imap, p.smtp, p.help_url, p.auth_hint, {}};
    if (p.oauth_provider) out.oauth_provider = "gmail";
    return out;
}

namespace handlers {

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

awaitable<Result<std::optional<ProviderInfo>>> detect_provider(CommandCall&,
                                                               Arguments<args::Email> in) {
    CO_TRY(auto a, in.read());
    // An address with a second "@" names no provider's domain.
    if (a.email.find('@') != a.email.rfind('@')) co_return std::optional<ProviderInfo>{};
    auto found = mail_core::credentials::provider_for_address(a.email);
    if (!found) co_return std::optional<ProviderInfo>{};
    co_return std::optional<ProviderInfo>(provider_info(*found));
}

awaitable<Result<std::vector<ProviderInfo>>> list_providers(CommandCall&) {
    std::vector<ProviderInfo> out;
    for (const auto& p : mail_core::credentials::provider_presets())
        out.push_back(provider_info(p));
    co_return out;
}

}  // namespace handlers
}  // namespace orvanta::commands
