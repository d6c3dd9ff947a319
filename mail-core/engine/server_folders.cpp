// Sessions of one account outside its sync loop, and creating a server folder.
#include "engine/server_folders.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/blocking.h"
#include "engine/credential.h"
#include "engine/wakeups.h"
#include "imap/commands.h"
#include "imap/mailboxes.h"
#include "store/folders.h"

namespace mail_core::engine {

// Opens IMAP sessions for one account and uses one to make sure a folder exists on its server.
// open_account_session obtains the credential and hands it to connect_account, which adds the
// engine's trust and timing settings and logs in. create_server_folder asks the local store first,
// then the server's list, and creates the folder only when both lack it.
runtime::awaitable<Result<imap::ImapSession>> connect_account(const Engine& engine,
                                                              const store::Account& account,
                                                              imap::LoginCredential credential) {
    imap::ConnectOptions options;
    options.trust = engine.trust;
    options.timings = engine.timings.imap;
    co_return co_await imap::imap_connect_and_login(account.imap, account.username,
                                                    std::move(credential), std::move(options));
}

runtime::awaitable<Result<imap::ImapSession>> open_account_session(std::shared_ptr<Engine> engine,
                                                                   store::Account account) {
    auto credential = co_await account_credential(engine, account);
    if (!credential) co_return fail(credential.error());
    co_return co_await connect_account(*engine, account, std::move(*credential));
}

runtime::awaitable<Result<void>> create_server_folder(std::shared_ptr<Engine> engine,
                                                      store::Account account, std::string path) {
    auto stored = co_await run_store_call(
        [&] { return store::load_folder_by_path(*engine->store, account.id, path); });
    if (!stored) co_return fail(stored.error());
    // A folder the store already knows ends the call here, without a login or a wakeup.
    if (*stored) co_return Result<void>{};

    auto session = co_await open_account_session(engine, account);
    if (!session) co_return fail(session.error());
    auto listed = co_await imap::list_mailboxes(*session);
    if (!listed) co_return fail(listed.error());
    // The store can lag behind the server, so its list decides. Paths are compared exactly, in the
    // encoded form the caller passes.
    const bool exists = std::any_of(listed->begin(), listed->end(),
                                    [&](const imap::ListedMailbox& m) { return m.path == path; });
    if (!exists) {
        auto created = co_await imap::create_mailbox(*session, path);
        if (!created) {
            // The session is logged out before the error is returned, as on the successful path.
            co_await imap::imap_logout(std::move(*session));
            co_return fail(
                fmt::format("在 {} 里创建文件夹失败：{}", account.email, created.error()));
        }
        (void)co_await imap::subscribe_mailbox(*session, path);
    }
    co_await imap::imap_logout(std::move(*session));
    // Also reached when the folder was on the server but not yet in the store, so the account is
    // notified in both cases.
    account_wakeup(*engine, account.id).notify();
    co_return Result<void>{};
}

}  // namespace mail_core::engine
