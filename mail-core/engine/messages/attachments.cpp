#include "engine/messages/attachments.h"

#include <chrono>

#include "engine/core/blocking.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "engine/core/store_fetched.h"
#include "engine/messages/body_fetch.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "mime/parse.h"
#include "store/message_store.h"

namespace mail_core::engine {

AttachmentDownloads& AttachmentDownloads::process_wide() {
    static AttachmentDownloads set;
    return set;
}

void spawn_attachment_download(std::shared_ptr<Engine> engine, std::string message_id) {
    auto& downloads = AttachmentDownloads::process_wide();
    if (!downloads.add(message_id)) return;  // a download of this message runs
    auto& tasks = engine->tasks;
    if (!tasks.spawn(attachment_download_task(engine, message_id), "attachment download"))
        downloads.remove(message_id);
}

runtime::awaitable<void> attachment_download_task(std::shared_ptr<Engine> engine,
                                                  std::string message_id) {
    // Leaves the set on every way out, a cancellation included.
    struct Leave {
        const std::string& id;
        ~Leave() { AttachmentDownloads::process_wide().remove(id); }
    } leave{message_id};
    const auto start = std::chrono::steady_clock::now();
    auto done = co_await download_message_attachments(std::move(engine), message_id);
    if (!done)
        engine_log()->warn("后台下载附件失败，打开附件时再试：{}", done.error());
    else
        engine_log()->info("后台下载附件完成（{} ms）", millis_since(start));
}

runtime::awaitable<Result<void>> download_message_attachments(std::shared_ptr<Engine> engine,
                                                              std::string message_id) {
    CO_TRY(auto loaded, co_await load_message_async(engine, message_id));
    if (!loaded) co_return fail(not_found(kMessageGoneText));
    if (!loaded->extra.partial) co_return Result<void>{};

    CO_TRY(auto session, co_await open_message_folder(engine, *loaded));
    auto raw = co_await imap::fetch_full_message(session, loaded->uid);
    co_await imap::imap_logout(std::move(session));
    if (!raw) co_return fail(raw.error());

    // Store onto the freshest copy of the row. A row that went meanwhile (the
    // message moved or deleted) is not written back: the old copy would show up
    // again until the next sync.
    CO_TRY(auto fresh, co_await load_message_async(engine, message_id));
    if (!fresh) co_return Result<void>{};
    CO_TRY_VOID(co_await store_fetched_onto_stored(engine, std::move(*fresh), std::move(*raw)));
    co_return Result<void>{};
}

runtime::awaitable<Result<void>> ensure_attachments_downloaded(std::shared_ptr<Engine> engine,
                                                               std::string message_id) {
    CO_TRY(auto loaded, co_await load_message_async(engine, message_id));
    if (!loaded) co_return fail(not_found(kNoMessageText));
    if (!loaded->extra.partial) co_return Result<void>{};

    const auto deadline = std::chrono::steady_clock::now() + engine->timings.attachment_wait;
    auto& downloads = AttachmentDownloads::process_wide();
    for (;;) {
        if (!downloads.contains(message_id)) {
            // Not registered: the foreground download runs within this call.
            co_return co_await download_message_attachments(engine, message_id);
        }
        if (std::chrono::steady_clock::now() > deadline)
            co_return fail(ErrorKind::other, std::string(kStillDownloadingText));
        co_await runtime::sleep_for(engine->timings.attachment_poll);
        CO_TRY(auto again, co_await load_message_async(engine, message_id));
        if (!again || !again->extra.partial) co_return Result<void>{};
    }
}

runtime::awaitable<Result<std::filesystem::path>> find_attachment_file(
    std::shared_ptr<Engine> engine, std::string message_id, std::string attachment_id) {
    CO_TRY(auto loaded, co_await load_message_async(engine, message_id));
    if (!loaded) co_return fail(not_found(kNoMessageText));
    // The id names a file: anything but decimal digits is refused before a path is built.
    if (!mime::is_attachment_file_id(attachment_id)) co_return fail(not_found(kNoAttachmentText));
    const auto& list = loaded->extra.attachments;
    if (std::ranges::none_of(list, [&](const auto& a) { return a.id == attachment_id; }))
        co_return fail(not_found(kNoAttachmentText));
    CO_TRY(auto dir, message_attachment_dir(*engine, message_id));
    auto path = mime::attachment_file_path(dir, attachment_id);
    if (!path) co_return fail(not_found(kNoAttachmentText));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec))
        co_return fail(ErrorKind::other, std::string(kAttachmentMissingText));
    co_return *path;
}

}  // namespace mail_core::engine
