// Downloading message bodies: the structure-first fetch on an open session (for
// large messages with attachments only the text parts, small inline images and
// every part's MIME header), the open-time download (ensure_message_body) and
// the raw source for export.
#pragma once

#include <memory>
#include <string>

#include "engine/api/messages.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "imap/session.h"
#include "model/message.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/folders.h"

namespace mail_core::engine {

// True when the stored message has an HTML body or a plain text.
bool has_body(const model::StoredMessage& message);

// Downloads the message's body on `session` (its folder selected) and stores it:
// the whole message when the summary marks no attachments, else structure first
// (falling back to the whole message when the structure cannot be read). The
// session stays open either way. Only data for the message's UID is taken.
runtime::awaitable<Result<model::StoredMessage>> fetch_body_by_structure(
    std::shared_ptr<Engine> engine, imap::ImapSession& session, model::StoredMessage message);

// Loads the folder and account of `message`, logs in and selects the folder.
// Errors: "文件夹不存在", "账号不存在", the credential's, connection's and store's
// texts. A session that fails to select is dropped without LOGOUT.
runtime::awaitable<Result<imap::ImapSession>> open_message_folder(std::shared_ptr<Engine> engine,
                                                                  model::StoredMessage message);

// load_message on the blocking pool.
runtime::awaitable<Result<std::optional<model::StoredMessage>>> load_message_async(
    std::shared_ptr<Engine> engine, std::string message_id);

}  // namespace mail_core::engine
