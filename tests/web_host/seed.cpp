/*
 * Turns a JSON request into rows in the engine's store. The request is worked through in a fixed
 * order: settings, the raw settings row, accounts, folders, messages, and last the optional change
 * events. Small builders fill in defaults, so a test names only the fields it cares about. The
 * first failure ends the run, and nothing here takes back what was written before it. Failures
 * come as error results or as JSON exceptions, and the public entry point turns the exceptions
 * into error results too.
 */
#include "web_host/seed.h"

#include <map>
#include <set>

#include "store/accounts.h"
#include "store/folders.h"
#include "store/message_store.h"
#include "store/settings.h"
#include "store/sqlite.h"

namespace orvanta::web_host {

namespace json = mail_core::model::json;
namespace model = mail_core::model;
namespace store = mail_core::store;
using json::Json;
using mail_core::fail;
using mail_core::Result;

namespace {

// Treats an explicit null like a missing key, which the JSON library's own value() does not; a
// value of the wrong type still throws.
template <class T>
T value_or(const Json& object, const char* key, T fallback) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    return it->get<T>();
}

model::Account account_from(const Json& j) {
    model::Account a;
    a.id = j.at("id").get<std::string>();
    a.email = value_or<std::string>(j, "email", a.id + "@example.com");
    a.display_name = value_or<std::string>(j, "displayName", "");
    a.color = value_or<std::string>(j, "color", "#3B82F6");
    a.username = a.email;
    // Never reached: the bench starts no sync loop.
    a.imap = {"imap.invalid", 993, model::Security::tls};
    a.smtp = {"smtp.invalid", 465, model::Security::tls};
    a.enabled = value_or<bool>(j, "enabled", true);
    a.last_sync_at = 1;
    return a;
}

Result<store::StoredFolder> folder_from(const Json& j) {
    store::StoredFolder f;
    f.folder.account_id = j.at("accountId").get<std::string>();
    f.folder.path = j.at("path").get<std::string>();
    // Derived by the same call as in message_from, so a message reaches its folder by account and
    // path alone, without a lookup.
    f.folder.id = model::folder_id_for(f.folder.account_id, f.folder.path);
    f.folder.name = value_or<std::string>(j, "name", f.folder.path);
    // An unknown role comes back as an error result here, not as an exception.
    auto role = json::from_json<model::FolderRole>(j.value("role", Json("other")));
    if (!role) return fail(role.error());
    f.folder.role = *role;
    return f;
}

// Defaults hang on the uid: uid 7 of account "a1" gets the subject "Subject 7", the date 1007 and
// the thread "a1|mid:7". The thread id leaves the folder out, so equal uids in two folders of one
// account share a thread, while their message ids differ.
model::StoredMessage message_from(const Json& j) {
    model::StoredMessage m;
    auto account = j.at("accountId").get<std::string>();
    auto folder = model::folder_id_for(account, j.at("folderPath").get<std::string>());
    m.uid = j.at("uid").get<std::uint32_t>();
    m.summary.id = folder + "|" + std::to_string(m.uid);
    m.summary.account_id = account;
    m.summary.folder_id = folder;
    m.summary.thread_id = account + "|mid:" + std::to_string(m.uid);
    m.summary.subject = value_or<std::string>(j, "subject", "Subject " + std::to_string(m.uid));
    m.summary.from = {std::nullopt, value_or<std::string>(j, "from", "sender@example.org")};
    m.summary.date = value_or<std::int64_t>(j, "date", 1000 + m.uid);
    m.summary.snippet = value_or<std::string>(j, "snippet", "");
    m.summary.seen = value_or<bool>(j, "seen", true);
    m.body_raw = value_or<std::string>(j, "html", "<p>" + m.summary.subject + "</p>");
    return m;
}

Result<void> seed(mail_core::engine::Engine& engine, const Json& request) {
    auto& db = *engine.store;
    if (auto it = request.find("settings"); it != request.end()) {
        auto settings = json::from_json<model::Settings>(*it);
        if (!settings) return fail(settings.error());
        if (auto r = store::save_settings(db, *settings); !r) return r;
    }
    // Comes after "settings", so the raw text wins when a request has both. It bypasses the
    // Settings decoding above, which is what lets a test store a row that does not decode.
    if (auto it = request.find("settingsRow"); it != request.end()) {
        auto text = it->get<std::string>();
        auto r = db.with_connection([&](store::sql::Connection& c) {
            return store::sql::execute(c,
                                       "INSERT INTO kv(key, value) VALUES('settings', ?1) "
                                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                       text);
        });
        if (!r) return fail(r.error());
    }
    for (const auto& a : request.value("accounts", Json::array()))
        if (auto r = store::upsert_account(db, account_from(a)); !r) return r;
    // Folder ids by account; the set drops repeats, so a folder seeded along with three of its
    // messages is reported once.
    std::map<std::string, std::set<std::string>> touched;
    for (const auto& f : request.value("folders", Json::array())) {
        auto folder = folder_from(f);
        if (!folder) return fail(folder.error());
        if (auto r = store::upsert_folder(db, *folder); !r) return r;
        touched[folder->folder.account_id].insert(folder->folder.id);
    }
    for (const auto& m : request.value("messages", Json::array())) {
        auto message = message_from(m);
        if (auto r = store::upsert_message(db, message); !r) return r;
        touched[message.summary.account_id].insert(message.summary.folder_id);
    }
    // Sent after every write has succeeded, one event per account. A request with only settings or
    // accounts touches no folder and so emits nothing.
    if (request.value("announce", false))
        for (const auto& [account, folders] : touched)
            engine.sink->emit({mail_core::engine::EngineEvent::Changed{
                account, std::vector<std::string>(folders.begin(), folders.end())}});
    return {};
}

}  // namespace

// Missing required keys end up in the catch as well, since at() throws for them.
Result<void> seed_store(mail_core::engine::Engine& engine, const Json& request) {
    try {
        return seed(engine, request);
    } catch (const std::exception& e) {
        // A key of the wrong type in the request.
        return fail(mail_core::ErrorKind::other, std::string("bad seed request: ") + e.what());
    }
}

}  // namespace orvanta::web_host
