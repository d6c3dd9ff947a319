// Folder and provider commands: an account's stored folders, a new folder made on
// the server and stored at once, and the built-in provider presets that pre-fill
// the add-account wizard.
#include "commands/folder_commands.h"

#include <fmt/format.h>

#include "commands/handlers.h"
#include "credentials/providers.h"
#include "engine/blocking.h"
#include "engine/errors.h"
#include "engine/log.h"
#include "engine/server_folders.h"
#include "imap/mailboxes.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "text/case.h"
#include "text/utf8.h"

namespace orvanta::commands {

namespace json = mail_core::model::json;
namespace engine_ns = mail_core::engine;
using mail_core::runtime::awaitable;

bool folder_name_has_refused_char(std::string_view name) {
    for (char32_t c : mail_core::text::utf8_decode(name)) {
        if (c == U'"' || c == U'%' || c == U'*' || c == U'/' || c == U'\\' || c < 0x20 ||
            (c >= 0x7f && c <= 0x9f))
            return true;
    }
    return false;
}

bool folder_name_taken(const std::vector<mail_core::store::Folder>& folders, std::string_view path,
                       std::string_view name) {
    for (const auto& f : folders) {
        if (f.path == path) return true;
        if (mail_core::text::ascii_iequals(mail_core::text::trim_unicode(f.name), name))
            return true;
    }
    return false;
}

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

std::optional<mail_core::credentials::Provider> detect_provider_for(std::string_view email) {
    auto at = email.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const auto domain =
        mail_core::text::ascii_lower(mail_core::text::trim_unicode(email.substr(at + 1)));
    for (auto& p : mail_core::credentials::provider_presets()) {
        for (const auto& d : p.domains)
            if (d == domain) return p;
    }
    return std::nullopt;
}

namespace handlers {

awaitable<Result<Json>> list_folders(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto account_id = call.optional_arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto& store = *state->engine->store;
    auto folders = co_await engine_ns::run_store_call([&] {
        return mail_core::store::load_folders(
            store, *account_id ? std::optional<std::string_view>(**account_id) : std::nullopt);
    });
    if (!folders) co_return fail(folders.error());
    co_return json::to_json(*folders);
}

awaitable<Result<Json>> create_folder(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto account_id = call.arg<std::string>("accountId");
    if (!account_id) co_return fail(account_id.error());
    auto raw_name = call.arg<std::string>("name");
    if (!raw_name) co_return fail(raw_name.error());
    const std::string name = mail_core::text::trim_unicode(*raw_name);
    if (name.empty()) co_return fail("请输入文件夹名称");
    if (folder_name_has_refused_char(name)) co_return fail("文件夹名称不能包含 / \\ * % \" 等字符");
    auto& engine = state->engine;
    auto account = co_await engine_ns::run_store_call(
        [&] { return mail_core::store::load_account(*engine->store, *account_id); });
    if (!account) co_return fail(account.error());
    if (!*account) co_return fail(engine_ns::not_found(engine_ns::kAccountGoneText));
    const std::string path = mail_core::imap::encode_mailbox_utf7(name);
    auto folders = co_await engine_ns::run_store_call([&] {
        return mail_core::store::load_folders(*engine->store, std::string_view(*account_id));
    });
    if (!folders) co_return fail(folders.error());
    if (folder_name_taken(*folders, path, name))
        co_return fail(fmt::format("已经有叫「{}」的文件夹了", name));
    auto created = co_await engine_ns::create_server_folder(engine, **account, path);
    if (!created) co_return fail(created.error());
    mail_core::store::Folder folder{*account_id + ":" + path,
                                    *account_id,
                                    name,
                                    path,
                                    mail_core::store::FolderRole::other,
                                    0,
                                    0};
    auto stored = co_await engine_ns::run_store_call([&] {
        return mail_core::store::upsert_folder(*engine->store,
                                               mail_core::store::StoredFolder{folder, {}, 0});
    });
    if (!stored) co_return fail(stored.error());
    engine_ns::engine_log()->info(
        engine_ns::account_line((*account)->email, "新建文件夹 {}（{}）", name, path));
    engine->sink->emit({engine_ns::EngineEvent::Changed{*account_id, {folder.id}}});
    co_return json::to_json(folder);
}

awaitable<Result<Json>> detect_provider(CommandCall& call) {
    auto email = call.arg<std::string>("email");
    if (!email) co_return fail(email.error());
    auto found = detect_provider_for(*email);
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
