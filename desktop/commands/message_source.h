// Where the detail commands get a stored message with its body from.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/body_fetch.h"
#include "engine/engine.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/records.h"

namespace orvanta::commands {

using mail_core::engine::kMessageGoneText;
// Answered for a message whose body has not been downloaded yet: the download on
// opening is not part of this build.
inline constexpr std::string_view kBodyNotStoredText = "这封邮件的正文还没有下载到本机，请稍后再试";

// The stored message when the row holds an HTML or a plain-text body.
mail_core::runtime::awaitable<mail_core::Result<mail_core::store::StoredMessage>> stored_body(
    std::shared_ptr<mail_core::engine::Engine> engine, std::string id);

}  // namespace orvanta::commands
