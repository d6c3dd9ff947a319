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
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto account_id = call.optional_arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto folders = co_await mail_core::engine::list_folders(state->engine, std::move(*account_id));
    if (!folders) co_return fail(folders.error());
    co_return json::to_json(*folders);
}

awaitable<Result<Json>> create_folder(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto account_id = call.arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto name = call.arg<std::string>("name");
    if (!name) co_return fail(name.error());
    auto folder = co_await mail_core::engine::create_folder(state->engine, std::move(*account_id),
                                                            std::move(*name));
    if (!folder) co_return fail(folder.error());
    co_return json::to_json(*folder);
}

awaitable<Result<Json>> detect_provider(CommandCall& call) {
    auto email = call.arg<std::string>("email");
    if (!email) co_return fail(email.error());
    // An address with a second "@" names no provider's domain.
    if (email->find('@') != email->rfind('@')) co_return Json(nullptr);
    auto found = mail_core::credentials::provider_for_address(*email);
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
