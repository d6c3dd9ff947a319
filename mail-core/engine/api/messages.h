// Messages and their lists: one page of a mailbox view, one message or a whole
// conversation for the reader, one message for printing, a message's source and
// its export, received attachments opened or saved, files pasted into the
// composer, and the reads the command-line tool makes on its own thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/message.h"
#include "result.h"
#include "runtime/runtime.h"
#include "search/mailbox.h"

namespace mail_core::engine {

class Engine;

// One page of the view `query` selects, pinned first, then newest. The Drafts
// mailbox (by role, or a folder with that role) lists the local drafts instead,
// matched by a plain lower-case substring of subject, recipients and snippet.
// Errors: "本地数据库错误：{}"; "账号不存在" for a draft whose account is gone.
runtime::awaitable<Result<model::MessagePage>> list_messages(std::shared_ptr<Engine> engine,
                                                             search::ListQuery query);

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

// A message as the command-line tool prints it: the stored message with its
// body, and that body's HTML cleaned for display as the reader's is, but with
// remote images kept (an agent reading it decides itself whether to load them).
struct PrintableMessage {
    model::StoredMessage message;
    std::optional<std::string> html;  // none exactly when no HTML body is stored
    bool remote_images = false;       // the HTML refers to a remote image
};

// The message with its body as ensure_message_body gives it, cleaned for
// printing; marks nothing read. Errors: those of ensure_message_body.
runtime::awaitable<Result<PrintableMessage>> get_printable_message(std::shared_ptr<Engine> engine,
                                                                   std::string message_id);

// The stored message with its body: at once when it has one, else downloaded
// on a connection of its own. Errors: "邮件不存在或已删除", "文件夹不存在",
// "账号不存在", and the texts of the credential, connection and store.
runtime::awaitable<Result<model::StoredMessage>> ensure_message_body(std::shared_ptr<Engine> engine,
                                                                     std::string message_id);

// The complete source of a stored message as the server holds it; stores nothing.
runtime::awaitable<Result<std::string>> fetch_raw_message(std::shared_ptr<Engine> engine,
                                                          std::string message_id);

enum class ExportFormat { eml, html };

// Writes the message to `path`: its source as the server holds it, or a
// standalone page with the cleaned body. Errors: the download's, or "保存失败：{}".
runtime::awaitable<Result<void>> export_message(std::shared_ptr<Engine> engine,
                                                std::string message_id, ExportFormat format,
                                                std::filesystem::path path);

// The stored message with `message_id`, or none, read on the caller's thread. A
// store call.
Result<std::optional<model::StoredMessage>> load_message_now(Engine& engine,
                                                             std::string_view message_id);

// The largest file a page may paste into the composer.
inline constexpr std::size_t kMaxPastedBytes = 64u << 20;

// The copy of the received attachment to hand to the system opener: downloaded
// first when the message was stored without its attachments, copied owner-only
// and never executable into a new folder under the user's runtime folder (a
// private one in the temporary directory without it), where copies older than a
// day are removed. Errors: the download's, "邮件不存在", "附件不存在", the refusal
// of a type that runs code, "附件路径无效".
runtime::awaitable<Result<std::filesystem::path>> copy_attachment_to_open(
    std::shared_ptr<Engine> engine, std::string message_id, std::string attachment_id);

// Copies the received attachment over `target` (through a temporary file beside
// it, so a failure leaves what was there).
runtime::awaitable<Result<void>> save_attachment_as(std::shared_ptr<Engine> engine,
                                                    std::string message_id,
                                                    std::string attachment_id,
                                                    std::filesystem::path target);

// Stores pasted bytes as `name` (sanitised) in a new folder under the data
// directory's `pasted` folder, which only the user may enter; the file's path.
// Errors: "粘贴的文件太大（不能超过 64 MB）", "文件名无效", the file system's.
Result<std::filesystem::path> save_pasted_file(const Engine& engine, std::string_view name,
                                               std::string_view bytes);

}  // namespace mail_core::engine
