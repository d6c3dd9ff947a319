/*
 * Loads messages for the reader, for printing and for export. An id that model::local_draft_id
 * recognises is served from the local draft store by get_message and get_thread; other ids go
 * through ensure_message_body and then display_detail, which copies the stored fields and
 * sanitizes the HTML. Store reads run inside run_store_call and the file write inside
 * run_blocking, so the coroutines await both. Remote images follow the settings in get_message and
 * get_thread, are allowed in load_remote_images and get_printable_message, and are refused in the
 * HTML export. A body that cannot be fetched fails a single-message call but not a whole thread.
 */
#include "engine/messages/reading.h"

#include "engine/core/blocking.h"
#include "engine/core/engine.h"
#include "engine/drafts/local_drafts.h"
#include "engine/messages/attachments.h"
#include "engine/messages/body_fetch.h"
#include "engine/organising/message_ops.h"
#include "mime/export_page.h"
#include "mime/sanitize.h"
#include "store/drafts.h"
#include "store/message_store.h"
#include "store/settings.h"
#include "text/files.h"

namespace mail_core::engine {

namespace {

// The local draft behind a "local:" id, or none when its row is gone.
runtime::awaitable<Result<std::optional<model::MessageDetail>>> local_draft(Engine& engine,
                                                                            std::string draft_id) {
    // The lambda borrows draft_id and engine by reference, which holds because this coroutine's
    // frame stays suspended until the store call has finished.
    co_return co_await run_store_call([&]() -> Result<std::optional<model::MessageDetail>> {
        auto draft = TRY(store::load_draft(*engine.store, draft_id));
        if (!draft) return std::optional<model::MessageDetail>{};
        auto detail = TRY(local_draft_detail(engine, draft_id, draft->draft));
        return std::optional<model::MessageDetail>(std::move(detail));
    });
}

runtime::awaitable<Result<model::Settings>> read_settings(Engine& engine) {
    co_return co_await run_store_call([&] { return store::load_settings(*engine.store); });
}

bool remote_images_allowed(const model::Settings& settings) {
    // Policies other than `always` count as a refusal, so a newly added enum value blocks images
    // until it is handled here.
    return settings.load_remote_images == model::RemoteImagePolicy::always;
}

// The message's HTML body cleaned for display, its inline images read from the
// engine's attachment folders.
mime::DisplayHtml cleaned_body(const Engine& engine, const model::StoredMessage& m,
                               bool allow_remote_images) {
    return mime::sanitize_html_for_display(m.summary.id, m.extra.attachments, m.body_raw,
                                           engine.attachments_dir, allow_remote_images);
}

}  // namespace

runtime::awaitable<Result<model::StoredMessage>> stored_body(std::shared_ptr<Engine> engine,
                                                             std::string message_id) {
    CO_TRY(auto message, co_await ensure_message_body(engine, message_id));
    // Reached after the body is in hand, so a failed body fetch returns without starting an
    // attachment download.
    if (message.extra.partial) spawn_attachment_download(engine, message_id);
    co_return std::move(message);
}

model::MessageDetail display_detail(const Engine& engine, const model::StoredMessage& m,
                                    bool allow_remote_images) {
    model::MessageDetail d;
    d.summary = m.summary;
    d.reply_to = m.extra.reply_to;
    d.bcc = m.extra.bcc;
    d.message_id_header = m.extra.message_id_header;
    d.in_reply_to = m.extra.in_reply_to;
    d.references = m.extra.references;
    d.text = m.extra.text;
    d.attachments = m.extra.attachments;
    auto shown = cleaned_body(engine, m, allow_remote_images);
    d.html = std::move(shown.html);
    d.has_remote_images = shown.has_remote_images;
    return d;
}

runtime::awaitable<Result<model::MessageDetail>> get_message(std::shared_ptr<Engine> engine,
                                                             std::string message_id) {
    if (auto draft_id = model::local_draft_id(message_id)) {
        CO_TRY(auto draft, co_await local_draft(*engine, std::string(*draft_id)));
        if (!draft) co_return fail(ErrorKind::not_found, "草稿不存在或已删除");
        co_return std::move(*draft);
    }
    // One settings snapshot decides both the read mark and the image policy below, and failing to
    // load it ends the call before a body is fetched.
    CO_TRY(auto settings, co_await read_settings(*engine));
    auto message = co_await stored_body(engine, message_id);
    if (!message) co_return fail(message.error());

    // A message that is already seen skips the flag change and the reload. When the change is
    // needed and fails, opening the message fails with it.
    if (settings.mark_read_on_open && !message->summary.seen) {
        std::vector<std::string> ids{message_id};
        CO_TRY_VOID(co_await set_seen_flags(engine, std::move(ids), true));
        auto& db = *engine->store;
        CO_TRY(auto again,
               co_await run_store_call([&] { return store::load_message(db, message_id); }));
        // The reload picks up the flag that was just set. If the row vanished in between, the copy
        // loaded earlier is shown instead of an error.
        if (again) *message = std::move(*again);
    }
    co_return display_detail(*engine, *message, remote_images_allowed(settings));
}

runtime::awaitable<Result<std::vector<model::MessageDetail>>> get_thread(
    std::shared_ptr<Engine> engine, std::string thread_id) {
    std::vector<model::MessageDetail> out;
    if (auto draft_id = model::local_draft_id(thread_id)) {
        CO_TRY(auto draft, co_await local_draft(*engine, std::string(*draft_id)));
        // A draft that is gone yields an empty conversation here, where get_message answers
        // not_found.
        if (draft) out.push_back(std::move(*draft));
        co_return out;
    }
    auto& db = *engine->store;
    CO_TRY(auto messages,
           co_await run_store_call([&]() -> Result<std::vector<model::StoredMessage>> {
               auto ids = TRY(store::load_thread_message_ids(db, thread_id));
               std::vector<model::StoredMessage> found;
               for (const auto& id : ids) {
                   auto m = TRY(store::load_message(db, id));
                   // An id whose row has disappeared since the id list was read is skipped, so the
                   // result can be shorter than that list.
                   if (m) found.push_back(std::move(*m));
               }
               return found;
           }));
    CO_TRY(auto settings, co_await read_settings(*engine));
    const bool allow = remote_images_allowed(settings);
    // Bodies are fetched one after another and appended in turn, which keeps the order given by
    // load_thread_message_ids.
    for (auto& m : messages) {
        // A message whose body cannot be had is listed as stored, without one.
        if (auto with_body = co_await stored_body(engine, m.summary.id)) m = std::move(*with_body);
        out.push_back(display_detail(*engine, m, allow));
    }
    co_return out;
}

runtime::awaitable<Result<std::string>> load_remote_images(std::shared_ptr<Engine> engine,
                                                           std::string message_id) {
    // Calls ensure_message_body directly rather than stored_body, so asking for images neither
    // starts an attachment download nor marks the message read. A message without HTML gives an
    // empty string.
    CO_TRY(auto message, co_await ensure_message_body(engine, message_id));
    co_return display_detail(*engine, message, true).html.value_or("");
}

runtime::awaitable<Result<PrintableMessage>> get_printable_message(std::shared_ptr<Engine> engine,
                                                                   std::string message_id) {
    CO_TRY(auto message, co_await ensure_message_body(engine, message_id));
    auto shown = cleaned_body(*engine, message, /*allow_remote_images=*/true);
    co_return PrintableMessage{std::move(message), std::move(shown.html), shown.remote_images};
}

runtime::awaitable<Result<void>> export_message(std::shared_ptr<Engine> engine,
                                                std::string message_id, ExportFormat format,
                                                std::filesystem::path path) {
    std::string bytes;
    // The raw message is written byte for byte as fetched; the sanitizer is involved only in the
    // HTML branch.
    if (format == ExportFormat::eml) {
        CO_TRY(auto raw, co_await fetch_raw_message(engine, message_id));
        bytes = std::move(raw);
    } else {
        CO_TRY(auto message, co_await ensure_message_body(engine, message_id));
        auto detail = display_detail(*engine, message, false);
        mime::ExportMessage page{
            detail.summary.subject, detail.summary.from, detail.summary.to, detail.summary.cc,
            detail.summary.date,    detail.html,         detail.text};
        bytes = mime::render_export_html(page);
    }
    // `path` and `bytes` are borrowed by the blocking task, and the suspended frame keeps them
    // alive until it ends. Mode 0644 lets the owner write and everyone else read.
    auto written = co_await runtime::run_blocking(
        [&]() { return text::replace_file_bare(path, bytes, 0644); });
    // The system's text alone follows the message, not a second one of its own.
    if (!written) co_return fail(written.error().with_context("保存失败："));
    co_return Result<void>{};
}

}  // namespace mail_core::engine
