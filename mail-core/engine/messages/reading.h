// Messages as the reader shows them: one message or a whole conversation with
// their bodies (downloaded when missing, the HTML cleaned for display), a
// message's HTML with remote images allowed, a message as the command-line tool
// prints it, and a message exported to a file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/messages.h"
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

}  // namespace mail_core::engine
