// Messages as the reader shows them: one message or a whole conversation with
// their bodies (downloaded when missing, the HTML cleaned for display), a
// message's HTML with remote images allowed, and a message exported to a file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/message.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// The stored message with its body, downloaded from the server when the row
// holds neither an HTML nor a plain-text body. A message stored without its
// attachments gets their background download started (once per message at a
// time); the answer does not wait for it.
runtime::awaitable<Result<model::StoredMessage>> stored_body(std::shared_ptr<Engine> engine,
                                                             std::string message_id);

// The stored message as the reader shows it, its HTML cleaned for display.
model::MessageDetail display_detail(const Engine& engine, const model::StoredMessage& message,
                                    bool allow_remote_images);

// One message for the reader: a local draft for a "local:" id ("草稿不存在或已删除"
// when it is gone), else the stored message with its body; an unread message is
// marked read first when the settings ask for it. Remote images load only when
// the settings always allow them.
runtime::awaitable<Result<model::MessageDetail>> get_message(std::shared_ptr<Engine> engine,
                                                             std::string message_id);

// Every stored message of the conversation (a local draft's "local:" thread: that
// draft, if it is still there). A message whose body cannot be had is listed as
// stored, without one.
runtime::awaitable<Result<std::vector<model::MessageDetail>>> get_thread(
    std::shared_ptr<Engine> engine, std::string thread_id);

// The message's HTML cleaned for display with remote images allowed ("" when it
// has none).
runtime::awaitable<Result<std::string>> load_remote_images(std::shared_ptr<Engine> engine,
                                                           std::string message_id);

enum class ExportFormat { eml, html };

// Writes the message to `path`: its source as the server holds it, or a
// standalone page with the cleaned body. Errors: the download's, or "保存失败：{}".
runtime::awaitable<Result<void>> export_message(std::shared_ptr<Engine> engine,
                                                std::string message_id, ExportFormat format,
                                                std::filesystem::path path);

}  // namespace mail_core::engine
