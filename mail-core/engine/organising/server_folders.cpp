// Sessions of one account outside its sync loop, and creating a server folder.
#include "engine/organising/server_folders.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/core/blocking.h"
#include "engine/core/credential.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "engine/core/wakeups.h"
#include "imap/commands.h"
#include "imap/mailboxes.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "text/case.h"
#include "text/utf8.h"

namespace mail_core::engine {

// Opens IMAP sessions for single accounts and uses them to make folders on the server, next to
// lookups in the stored folder list. A folder the user names is checked and encoded, compared with
// the stored folders, created on the server and only then stored and announced. Default folders
// take a shorter path on a session the caller already holds and leave the store alone. In both
// paths a folder the server already has counts as success, and the outcome of subscribing is
// ignored.
runtime::awaitable<Result<imap::ImapSession>> connect_account(const Engine& engine,
                                                              const model::Account& account,
                                                              model::LoginCredential credential) {
    imap::ConnectOptions options;
    options.trust = engine.trust;
    options.timings = engine.timings.imap;
    co_return co_await imap::imap_connect_and_login(account.imap, account.username,
                                                    std::move(credential), std::move(options));
}

runtime::awaitable<Result<imap::ImapSession>> open_account_session(std::shared_ptr<Engine> engine,
                                                                   model::Account account) {
    CO_TRY(auto credential, co_await account_credential(engine, account));
    co_return co_await connect_account(*engine, account, std::move(credential));
}

runtime::awaitable<Result<void>> ensure_server_folder(imap::ImapSession& session,
                                                      std::string path) {
    // CREATE is tried first and the server's listing consulted only after a refusal, so the usual
    // case costs no extra lookup. If "Sent" exists already, CREATE is refused, mailbox_exists
    // finds it, and the function goes on to subscribe.
    if (auto made = co_await imap::create_mailbox(session, path); !made) {
        engine_log()->debug("CREATE {}：{}", path, made.error());
        // Servers word "it exists already" each their own way: the listing tells.
        if (imap::connection_lost(session, made.error())) co_return fail(made.error());
        CO_TRY(auto exists, co_await imap::mailbox_exists(session, path));
        if (!exists) co_return fail(made.error());
    }
    // Already subscribed, or not allowed: the folder is used either way.
    (void)co_await imap::subscribe_mailbox(session, path);
    co_return Result<void>{};
}

runtime::awaitable<Result<std::string>> ensure_default_folder(imap::ImapSession& session,
                                                              std::string_view name) {
    CO_TRY(auto ns, co_await imap::personal_namespace(session));
    std::string path = imap::personal_path(ns, name);
    CO_TRY_VOID(co_await ensure_server_folder(session, path));
    // Returns the full server path rather than the name, since the prefix depends on the server's
    // namespace and callers cannot derive it from the name.
    co_return path;
}

runtime::awaitable<Result<void>> create_server_folder(std::shared_ptr<Engine> engine,
                                                      model::Account account, std::string path) {
    CO_TRY(auto stored, co_await run_store_call([&] {
               return store::load_folder_by_path(*engine->store, account.id, path);
           }));
    if (stored) co_return Result<void>{};

    CO_TRY(auto session, co_await open_account_session(engine, account));
    CO_TRY(auto listed, co_await imap::list_mailboxes(session));
    // Compares encoded paths exactly. A match means the folder exists but has not reached the
    // store yet, so CREATE is skipped and only the wakeup remains to be done.
    const bool exists = std::any_of(listed.begin(), listed.end(),
                                    [&](const imap::ListedMailbox& m) { return m.path == path; });
    if (!exists) {
        auto created = co_await imap::create_mailbox(session, path);
        if (!created) {
            // Logs out before reporting, because this function opened the session and nobody else
            // will close it.
            co_await imap::imap_logout(std::move(session));
            co_return fail(ErrorKind::other, fmt::format("在 {} 里创建文件夹失败：{}",
                                                         account.email, created.error()));
        }
        // Not allowed, or subscribed already: the folder was made either way.
        (void)co_await imap::subscribe_mailbox(session, path);
    }
    co_await imap::imap_logout(std::move(session));
    // Also sent when the folder existed already: it was not in the store, so the account still has
    // to fetch it.
    account_wakeup(*engine, account.id).notify();
    co_return Result<void>{};
}

bool folder_name_has_refused_char(std::string_view name) {
    // Checks code points, not bytes. The UTF-8 form of "目" is E7 9B AE, and its byte 9B would look
    // like a control character in 7F..9F; decoded as U+76EE it passes.
    for (char32_t c : text::utf8_decode(name)) {
        if (c == U'"' || c == U'%' || c == U'*' || c == U'/' || c == U'\\' || c < 0x20 ||
            (c >= 0x7f && c <= 0x9f))
            return true;
    }
    return false;
}

bool folder_name_taken(const std::vector<model::Folder>& folders, std::string_view path,
                       std::string_view name) {
    for (const auto& f : folders) {
        if (f.path == path) return true;
        // Only the stored name is trimmed here, so the caller must pass a trimmed one. A stored
        // "Work " blocks "work", but "É" does not block "é", as only ASCII case is folded.
        if (text::ascii_iequals(text::trim_unicode(f.name), name)) return true;
    }
    return false;
}

Result<std::optional<model::Folder>> find_folder_by_path_as_typed(store::Store& store,
                                                                  std::string_view account_id,
                                                                  std::string_view text) {
    auto exact = store::load_folder_by_path(store, account_id, text);
    // Returns on a store error as well as on a hit; only a clean miss goes on to the decoded
    // comparison. An exact path therefore wins over one that merely decodes to the text.
    if (!exact || *exact) return exact;
    auto folders = TRY(store::load_folders(store, account_id));
    for (auto& f : folders) {
        if (imap::decode_mailbox_utf7(f.path) == text) return std::optional(std::move(f));
    }
    return std::optional<model::Folder>{};
}

runtime::awaitable<Result<std::vector<model::Folder>>> list_folders(
    std::shared_ptr<Engine> engine, std::optional<std::string> account_id) {
    auto& db = *engine->store;
    co_return co_await run_store_call([&] {
        return store::load_folders(
            db, account_id ? std::optional<std::string_view>(*account_id) : std::nullopt);
    });
}

runtime::awaitable<Result<model::Folder>> create_folder(std::shared_ptr<Engine> engine,
                                                        std::string account_id,
                                                        std::string raw_name) {
    // Trimmed before the checks, so a name of spaces alone is refused as empty and the stored name
    // has no outer blanks.
    const std::string name = text::trim_unicode(raw_name);
    if (name.empty()) co_return fail(ErrorKind::other, "请输入文件夹名称");
    if (folder_name_has_refused_char(name))
        co_return fail(ErrorKind::other, std::string(kFolderNameCharsText));
    auto& db = *engine->store;
    CO_TRY(auto account,
           co_await run_store_call([&] { return store::load_account(db, account_id); }));
    if (!account) co_return fail(not_found(kAccountGoneText));
    // The name is checked as typed and encoded only afterwards. The encoding also changes "&",
    // which becomes "&-", so name and path can differ even for plain ASCII.
    const std::string path = imap::encode_mailbox_utf7(name);
    CO_TRY(auto folders, co_await run_store_call([&] {
               return store::load_folders(db, std::string_view(account_id));
           }));
    if (folder_name_taken(folders, path, name))
        co_return fail(ErrorKind::other, fmt::format("已经有叫「{}」的文件夹了", name));
    // The server comes before the store: if creation fails, no local row is left for a folder that
    // does not exist.
    CO_TRY_VOID(co_await create_server_folder(engine, *account, path));
    model::Folder folder{model::folder_id_for(account_id, path),
                         account_id,
                         name,
                         path,
                         model::FolderRole::other,
                         0,
                         0};
    // Stored at once instead of waiting for the woken account's next round, so the returned folder
    // can be looked up straight away.
    CO_TRY_VOID(co_await run_store_call([&] {
        return store::upsert_folder(db, store::StoredFolder{folder, {}, 0});
    }));
    engine_log()->info(account_line(account->email, "新建文件夹 {}（{}）", name, path));
    // Emitted after the row is written, so a listener that reloads the folders finds the new one.
    engine->sink->emit({EngineEvent::Changed{account_id, {folder.id}}});
    co_return folder;
}

Result<std::optional<model::Folder>> find_folder_as_typed(Engine& engine,
                                                          std::string_view account_id,
                                                          std::string_view text) {
    return find_folder_by_path_as_typed(*engine.store, account_id, text);
}

}  // namespace mail_core::engine
