// Attachment files moved between the mail store and the user's disk: a copy of
// a received attachment to open (never run in place: it goes into a folder of
// its own, marked with where it came from, and file types that run code are
// refused), a copy saved where the user chose, and a file pasted into the
// composer, kept under the data directory's `pasted` folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// The largest file a page may paste into the composer.
inline constexpr std::size_t kMaxPastedBytes = 64u << 20;

// Whether a sanitised file name is of a type that runs code when opened (the
// lower-cased text after the last dot, or the whole name).
bool is_refused_attachment_type(std::string_view sanitized_name);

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
