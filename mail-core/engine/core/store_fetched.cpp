/*
 * Turns downloaded message bytes into a stored message. apply_fetched parses the bytes, writes the
 * attachment files and fills the message in memory; a store call then writes the row. Files come
 * before the row, so an error while writing them returns with the row untouched.
 * store_fetched_message_now upserts on the calling thread, while store_fetched_onto_stored goes
 * through run_store_call and yields an empty optional when no row was rewritten, which
 * store_fetched_body turns into a not_found error.
 */
#include "engine/core/store_fetched.h"

#include "engine/core/blocking.h"
#include "engine/core/errors.h"
#include "mime/html_text.h"
#include "mime/parse.h"
#include "store/message_store.h"
#include "text/files.h"

namespace mail_core::engine {

// Only computes the path and creates nothing; apply_fetched makes the folder.
Result<std::filesystem::path> message_attachment_dir(const Engine& engine,
                                                     std::string_view message_id) {
    auto name = TRY(mime::attachment_dir_name(message_id));
    return engine.attachments_dir / name;
}

namespace {

// Writes the attachment files of `raw` and sets the message's body, text,
// attachment list and flags from it; the caller writes the row.
Result<void> apply_fetched(Engine& engine, model::StoredMessage& message, std::string_view raw,
                           const std::optional<PartSizes>& part_sizes) {
    auto parsed = mime::parse_message(raw);
    auto found = TRY(message_attachment_dir(engine, message.summary.id));
    const auto& dir = found;
    // Every message gets its folder, also one without attachments.
    TRY(text::create_private_dirs(dir));

    std::vector<model::Attachment> attachments;
    attachments.reserve(parsed.attachments.size());
    // Counts left-out parts only, while i counts all attachments. With part_sizes {5000, 800} and
    // contents that are empty, 120 bytes and empty, the records get sizes 5000, 120 and 800, and
    // only the file "1" is written.
    std::size_t cursor = 0;
    bool partial = false;
    for (std::size_t i = 0; i < parsed.attachments.size(); ++i) {
        const auto& a = parsed.attachments[i];
        model::Attachment record;
        // The index names the file; it is only ever decimal digits.
        record.id = std::to_string(i);
        record.filename = a.filename;
        record.mime_type = a.mime_type;
        record.content_id = a.content_id;
        record.is_inline = a.is_inline;
        // Without part_sizes, or once its sizes are used up, empty content counts as a real
        // zero-byte attachment and gets an empty file.
        if (a.content.empty() && part_sizes && cursor < part_sizes->size()) {
            // A part the download left out: its estimated size, no file.
            record.size = static_cast<std::int64_t>((*part_sizes)[cursor++]);
            partial = true;
        } else {
            TRY(text::replace_file(dir / record.id, a.content));
            record.size = static_cast<std::int64_t>(a.content.size());
        }
        attachments.push_back(std::move(record));
    }

    auto& extra = message.extra;
    extra.attachments = std::move(attachments);
    extra.partial = partial;
    message.summary.has_attachments =
        std::ranges::any_of(extra.attachments, [](const auto& a) { return !a.is_inline; });

    extra.text = std::move(parsed.text);
    // HTML wins over text. With neither, the reset clears a body the message brought along, so
    // nothing of an earlier version is kept.
    if (parsed.html)
        message.body_raw = std::move(parsed.html);
    else if (extra.text)
        message.body_raw = mime::plain_text_to_html(*extra.text);
    else
        message.body_raw.reset();
    // Applies to HTML-only messages: when the body was built from the text above, extra.text is
    // already set and is not derived back from it.
    if (!extra.text && message.body_raw) extra.text = mime::html_to_plain_text(*message.body_raw);
    return {};
}

}  // namespace

Result<model::StoredMessage> store_fetched_message_now(Engine& engine, model::StoredMessage message,
                                                       std::string_view raw,
                                                       std::optional<PartSizes> part_sizes) {
    TRY(apply_fetched(engine, message, raw, part_sizes));
    TRY(store::upsert_message(*engine.store, message));
    return message;
}

runtime::awaitable<Result<std::optional<model::StoredMessage>>> store_fetched_onto_stored(
    std::shared_ptr<Engine> engine, model::StoredMessage message, std::string raw,
    std::optional<PartSizes> part_sizes) {
    // Capturing by reference works because the parameters live in the coroutine frame, which is
    // suspended here until the call returns.
    co_return co_await run_store_call([&]() -> Result<std::optional<model::StoredMessage>> {
        TRY(apply_fetched(*engine, message, raw, std::move(part_sizes)));
        auto written = TRY(store::rewrite_stored_message(*engine->store, message));
        if (!written) return std::optional<model::StoredMessage>{};
        return std::optional(std::move(message));
    });
}

runtime::awaitable<Result<model::StoredMessage>> store_fetched_body(
    std::shared_ptr<Engine> engine, model::StoredMessage message, std::string raw,
    std::optional<PartSizes> part_sizes) {
    CO_TRY(auto stored, co_await store_fetched_onto_stored(std::move(engine), std::move(message),
                                                           std::move(raw), std::move(part_sizes)));
    if (!stored) co_return fail(not_found(kMessageGoneText));
    co_return std::move(*stored);
}

}  // namespace mail_core::engine
