// get_message, get_thread, load_remote_images, get_raw_message and export_message:
// the full content of messages for the reader, and a message's source or page
// written to a file the user chose.
#include "commands/file_choice.h"
#include "commands/handlers.h"
#include "commands/message_source.h"
#include "engine/blocking.h"
#include "engine/body_fetch.h"
#include "engine/local_drafts.h"
#include "engine/message_ops.h"
#include "mime/export_page.h"
#include "mime/sanitize.h"
#include "store/drafts.h"
#include "store/message_store.h"
#include "store/settings.h"
#include "text/encoding.h"
#include "text/files.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace store = mail_core::store;
namespace engine = mail_core::engine;
using engine::MessageDetail;
using engine::run_store_call;
using mail_core::runtime::awaitable;

namespace {

constexpr std::string_view kLocalPrefix = "local:";

Json detail_json(const MessageDetail& d) {
    Json out = json::to_json(d.summary);
    out["replyTo"] = json::to_json(d.reply_to);
    out["bcc"] = json::to_json(d.bcc);
    if (d.message_id_header) out["messageIdHeader"] = *d.message_id_header;
    if (d.in_reply_to) out["inReplyTo"] = *d.in_reply_to;
    out["references"] = json::to_json(d.references);
    if (d.html) out["html"] = *d.html;
    if (d.text) out["text"] = *d.text;
    out["hasRemoteImages"] = d.has_remote_images;
    out["attachments"] = json::to_json(d.attachments);
    return out;
}

// The stored message as the reader shows it, its HTML cleaned for display now.
MessageDetail display_detail(const engine::Engine& eng, const store::StoredMessage& m,
                             bool allow_remote_images) {
    MessageDetail d;
    d.summary = m.summary;
    d.reply_to = m.extra.reply_to;
    d.bcc = m.extra.bcc;
    d.message_id_header = m.extra.message_id_header;
    d.in_reply_to = m.extra.in_reply_to;
    d.references = m.extra.references;
    d.text = m.extra.text;
    d.attachments = m.extra.attachments;
    auto shown = mail_core::mime::sanitize_html_for_display(
        m.summary.id, m.extra.attachments, m.body_raw, eng.attachments_dir, allow_remote_images);
    d.html = std::move(shown.html);
    d.has_remote_images = shown.has_remote_images;
    return d;
}

// The local draft behind a "local:" id, or none when its row is gone.
awaitable<Result<std::optional<MessageDetail>>> local_draft(std::shared_ptr<engine::Engine> eng,
                                                            std::string draft_id) {
    auto& e = *eng;
    co_return co_await run_store_call([&]() -> Result<std::optional<MessageDetail>> {
        auto draft = store::load_draft(*e.store, draft_id);
        if (!draft) return fail(draft.error());
        if (!*draft) return std::optional<MessageDetail>{};
        auto detail = engine::local_draft_detail(e, draft_id, (*draft)->draft);
        if (!detail) return fail(detail.error());
        return std::optional<MessageDetail>(std::move(*detail));
    });
}

awaitable<Result<store::Settings>> read_settings(engine::Engine& eng) {
    co_return co_await run_store_call([&]() { return store::load_settings(*eng.store); });
}

}  // namespace

awaitable<Result<Json>> get_message(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("messageId");
    if (!id) co_return fail(id.error());
    auto eng = state->engine;

    if (id->starts_with(kLocalPrefix)) {
        auto draft = co_await local_draft(eng, id->substr(kLocalPrefix.size()));
        if (!draft) co_return fail(draft.error());
        if (!*draft) co_return fail(std::string("草稿不存在或已删除"));
        co_return detail_json(**draft);
    }

    auto settings = co_await read_settings(*eng);
    if (!settings) co_return fail(settings.error());
    auto message = co_await stored_body(eng, *id);
    if (!message) co_return fail(message.error());

    if (settings->mark_read_on_open && !message->summary.seen) {
        std::vector<std::string> ids{*id};
        auto marked = co_await mail_core::engine::set_seen_flags(eng, std::move(ids), true);
        if (!marked) co_return fail(marked.error());
        auto& st = *eng->store;
        auto again = co_await run_store_call([&]() { return store::load_message(st, *id); });
        if (!again) co_return fail(again.error());
        if (*again) *message = std::move(**again);
    }
    const bool allow = settings->load_remote_images == store::RemoteImagePolicy::always;
    co_return detail_json(display_detail(*eng, *message, allow));
}

awaitable<Result<Json>> get_thread(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto thread_id = call.arg<std::string>("threadId");
    if (!thread_id) co_return fail(thread_id.error());
    auto eng = state->engine;
    Json out = Json::array();

    if (thread_id->starts_with(kLocalPrefix)) {
        auto draft = co_await local_draft(eng, thread_id->substr(kLocalPrefix.size()));
        if (!draft) co_return fail(draft.error());
        if (*draft) out.push_back(detail_json(**draft));
        co_return out;
    }

    auto& st = *eng->store;
    auto ids =
        co_await run_store_call([&]() { return store::load_thread_message_ids(st, *thread_id); });
    if (!ids) co_return fail(ids.error());
    std::vector<store::StoredMessage> messages;
    for (const auto& id : *ids) {
        auto m = co_await run_store_call([&]() { return store::load_message(st, id); });
        if (!m) co_return fail(m.error());
        if (*m) messages.push_back(std::move(**m));
    }
    auto settings = co_await read_settings(*eng);
    if (!settings) co_return fail(settings.error());
    const bool allow = settings->load_remote_images == store::RemoteImagePolicy::always;
    for (auto& m : messages) {
        // A message whose body cannot be had is listed as stored, without one.
        if (auto with_body = co_await stored_body(eng, m.summary.id)) m = std::move(*with_body);
        out.push_back(detail_json(display_detail(*eng, m, allow)));
    }
    co_return out;
}

awaitable<Result<Json>> load_remote_images(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("messageId");
    if (!id) co_return fail(id.error());
    auto message = co_await engine::ensure_message_body(state->engine, *id);
    if (!message) co_return fail(message.error());
    auto detail = display_detail(*state->engine, *message, true);
    co_return Json(detail.html.value_or(""));
}

awaitable<Result<Json>> get_raw_message(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("messageId");
    if (!id) co_return fail(id.error());
    auto raw = co_await mail_core::engine::fetch_raw_message(state->engine, *id);
    if (!raw) co_return fail(raw.error());
    co_return Json(mail_core::text::base64_encode(*raw));
}

awaitable<Result<Json>> export_message(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto id = call.arg<std::string>("messageId");
    if (!id) co_return fail(id.error());
    auto format = call.arg<std::string>("format");
    if (!format) co_return fail(format.error());
    auto dest = call.arg<std::string>("destPath");
    if (!dest) co_return fail(dest.error());

    if (*format != "eml" && *format != "html") co_return fail(std::string("不支持的导出格式"));
    // The page names the file, but only a path the user picked in the native save
    // dialog is written: a page that is made to ask for another path writes nothing.
    if (!call.platform().take_save_choice(*dest)) co_return fail(std::string(kSaveChoiceOnlyText));

    std::string bytes;
    if (*format == "eml") {
        auto raw = co_await mail_core::engine::fetch_raw_message(state->engine, *id);
        if (!raw) co_return fail(raw.error());
        bytes = std::move(*raw);
    } else {
        auto message = co_await engine::ensure_message_body(state->engine, *id);
        if (!message) co_return fail(message.error());
        auto detail = display_detail(*state->engine, *message, false);
        mail_core::mime::ExportMessage page{
            detail.summary.subject, detail.summary.from, detail.summary.to, detail.summary.cc,
            detail.summary.date,    detail.html,         detail.text};
        bytes = mail_core::mime::render_export_html(page);
    }
    const std::filesystem::path path(*dest);
    auto written = co_await mail_core::runtime::run_blocking(
        [&]() { return mail_core::text::replace_file(path, bytes, 0644); });
    if (!written) co_return fail("保存失败：" + written.error().text);
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
