#include "engine/messages/body_fetch.h"

#include <chrono>

#include "engine/core/blocking.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "engine/core/store_fetched.h"
#include "engine/organising/server_folders.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "imap/structure.h"
#include "store/accounts.h"
#include "store/message_store.h"

namespace mail_core::engine {

bool has_body(const model::StoredMessage& message) {
    return message.body_raw.has_value() || message.extra.text.has_value();
}

runtime::awaitable<Result<std::optional<model::StoredMessage>>> load_message_async(
    std::shared_ptr<Engine> engine, std::string message_id) {
    co_return co_await run_store_call(
        [&] { return store::load_message(*engine->store, message_id); });
}

runtime::awaitable<Result<imap::ImapSession>> open_message_folder(std::shared_ptr<Engine> engine,
                                                                  model::StoredMessage message) {
    auto& st = *engine->store;
    const auto& summary = message.summary;
    CO_TRY(auto folder,
           co_await run_store_call([&] { return store::load_folder(st, summary.folder_id); }));
    if (!folder) co_return fail(not_found(kFolderMissingText));
    CO_TRY(auto account,
           co_await run_store_call([&] { return store::load_account(st, summary.account_id); }));
    if (!account) co_return fail(not_found(kAccountMissingText));
    CO_TRY(auto session, co_await open_account_session(engine, std::move(*account)));
    // A failed SELECT drops the connection without LOGOUT.
    CO_TRY_VOID(co_await imap::select_mailbox(session, folder->folder.path));
    co_return std::move(session);
}

runtime::awaitable<Result<model::StoredMessage>> fetch_body_by_structure(
    std::shared_ptr<Engine> engine, imap::ImapSession& session, model::StoredMessage message) {
    const std::uint32_t uid = message.uid;
    if (!message.summary.has_attachments) {
        // Both fetches take only the answer for `uid`, and a connection that
        // drops inside a literal is an error: a cut body is never stored.
        CO_TRY(auto whole, co_await imap::fetch_full_message(session, uid));
        co_return co_await store_fetched_body(engine, std::move(message), std::move(whole),
                                              std::nullopt);
    }
    CO_TRY(auto body, co_await imap::fetch_body_by_structure(session, uid));
    if (auto* skeleton = std::get_if<imap::SkeletonMessage>(&body)) {
        co_return co_await store_fetched_body(engine, std::move(message),
                                              std::move(skeleton->message),
                                              std::move(skeleton->left_out_sizes));
    }
    co_return co_await store_fetched_body(engine, std::move(message),
                                          std::move(std::get<imap::WholeMessage>(body).message),
                                          std::nullopt);
}

runtime::awaitable<Result<model::StoredMessage>> ensure_message_body(std::shared_ptr<Engine> engine,
                                                                     std::string message_id) {
    CO_TRY(auto loaded, co_await load_message_async(engine, message_id));
    if (!loaded) co_return fail(not_found(kMessageGoneText));
    if (has_body(*loaded)) co_return std::move(*loaded);

    CO_TRY(auto session, co_await open_message_folder(engine, *loaded));
    const auto start = std::chrono::steady_clock::now();
    auto stored = co_await fetch_body_by_structure(engine, session, std::move(*loaded));
    co_await imap::imap_logout(std::move(session));
    if (stored) {
        engine_log()->info("下载正文（{}）{} ms",
                           stored->extra.partial ? "只下正文，附件稍后" : "整封",
                           millis_since(start));
    }
    co_return stored;
}

runtime::awaitable<Result<std::string>> fetch_raw_message(std::shared_ptr<Engine> engine,
                                                          std::string message_id) {
    CO_TRY(auto loaded, co_await load_message_async(engine, message_id));
    if (!loaded) co_return fail(not_found(kMessageGoneText));
    const std::uint32_t uid = loaded->uid;
    CO_TRY(auto session, co_await open_message_folder(engine, std::move(*loaded)));
    auto raw = co_await imap::fetch_full_message(session, uid);
    // On failure the session is dropped without LOGOUT.
    if (raw) co_await imap::imap_logout(std::move(session));
    co_return raw;
}

}  // namespace mail_core::engine
