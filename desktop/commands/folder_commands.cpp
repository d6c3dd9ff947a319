// Folder and provider commands: an account's stored folders, a new folder made on
// the server and stored at once, and the built-in provider presets that pre-fill
// the add-account wizard.
#include "commands/folder_commands.h"

#include "commands/handlers.h"
#include "credentials/providers.h"
#include "engine/api/organising.h"
#include "text/utf8.h"

namespace orvanta::commands {

namespace json = mail_core::model::json;
using mail_core::runtime::awaitable;

Json provider_json(const mail_core::credentials::Provider& p) {
    Json out = Json::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["domains"] = p.domains;
    out["imap"] = json::to_json(p.imap);
    out["smtp"] = json::to_json(p.smtp);
    if (p.help_url) out["helpUrl"] = *p.help_url;
    out["authHint"] = p.auth_hint;
    if (p.oauth_provider) out["oauthProvider"] = "gmail";
    return out;
}

namespace handlers {

awaitable<Result<Json>> list_folders(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto account_id, call.optional_arg<std::string>("accountId"));
    CO_TRY(auto folders,
           co_await mail_core::engine::list_folders(state.engine, std::move(account_id)));
    co_return json::to_json(folders);
}

awaitable<Result<Json>> create_folder(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto account_id, call.arg<std::string>("accountId"));
    CO_TRY(auto name, call.arg<std::string>("name"));
    CO_TRY(auto folder, co_await mail_core::engine::create_folder(
                            state.engine, std::move(account_id), std::move(name)));
    co_return json::to_json(folder);
}

awaitable<Result<Json>> detect_provider(CommandCall& call) {
    CO_TRY(auto email, call.arg<std::string>("email"));
    // An address with a second "@" names no provider's domain.
    if (email.find('@') != email.rfind('@')) co_return Json(nullptr);
    auto found = mail_core::credentials::provider_for_address(email);
    co_return found ? provider_json(*found) : Json(nullptr);
}

awaitable<Result<Json>> list_providers(CommandCall&) {
    Json out = Json::array();
    for (const auto& p : mail_core::credentials::provider_presets())
        out.push_back(provider_json(p));
    co_return out;
}

}  // namespace handlers
}  // namespace orvanta::commands
