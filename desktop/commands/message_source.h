// Where the detail commands get a message from: the stored row with its body,
// the complete source from the server, and the file a user exported to.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/records.h"

namespace orvanta::commands {

inline constexpr std::string_view kMessageGoneText = "邮件不存在或已删除";
// Answered for a message whose body has not been downloaded yet: the download on
// opening is not part of this build.
inline constexpr std::string_view kBodyNotStoredText = "这封邮件的正文还没有下载到本机，请稍后再试";

// The stored message when the row holds an HTML or a plain-text body.
mail_core::runtime::awaitable<mail_core::Result<mail_core::store::StoredMessage>> stored_body(
    std::shared_ptr<mail_core::engine::Engine> engine, std::string id);

// The complete source of the message, always from the server (BODY.PEEK[] by
// UID on a connection of its own); the local copy is never used and nothing is
// stored.
mail_core::runtime::awaitable<mail_core::Result<std::string>> fetch_raw_message(
    std::shared_ptr<mail_core::engine::Engine> engine, std::string id);

// Writes `bytes` to `path` through a temporary file beside it, flushed and then
// renamed over `path`, so that an existing file is replaced whole or not at all.
// The error is the system's description of the cause.
mail_core::Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvanta::commands
