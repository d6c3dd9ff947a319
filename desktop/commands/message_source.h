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

// The stored message with its body, downloaded from the server when the row
// holds neither an HTML nor a plain-text body. A message stored without its
// attachments gets their background download started (once per message at a
// time); the answer does not wait for it.
mail_core::runtime::awaitable<mail_core::Result<mail_core::store::StoredMessage>> stored_body(
    std::shared_ptr<mail_core::engine::Engine> engine, std::string id);

}  // namespace orvanta::commands
