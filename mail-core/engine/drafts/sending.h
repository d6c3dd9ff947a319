// Sending one outbox item: the account and its credential, the attachments (the
// draft's own files, which must be files the user handed over, and those of a
// forwarded message), the outgoing message built by the MIME module with a fresh
// Message-ID, the SMTP exchange, and the Sent copy started as a task of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imap/session.h"
#include "mime/outgoing.h"
#include "model/draft.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/accounts.h"

namespace mail_core::engine {

class Engine;

// The MIME type of an attachment by the last extension of its file name,
// compared in ASCII lower case; "application/octet-stream" when unknown.
std::string attachment_mime_type(std::string_view filename);

// The non-inline attachments of a stored message, in order, downloaded first
// when the message was stored without them. Files that cannot be read are left
// out. Errors: the body and attachment download texts, the store's, or
// "原邮件不存在或已删除".
runtime::awaitable<Result<std::vector<mime::OutgoingAttachment>>> collect_forward_attachments(
    std::shared_ptr<Engine> engine, std::string message_id);

// A draft ready to go: its account, the credential to log in with and the
// built message (its bytes are also the Sent copy).
struct PreparedSend {
    model::Account account;
    model::LoginCredential credential;
    model::OutgoingMessage message;
};

// Everything before the SMTP exchange: the account ("账号不存在"), the
// credential, the attachments ("读取附件失败 {}：{}", also for a file that is not
// one the user handed over), the forwarded attachments and the built message.
runtime::awaitable<Result<PreparedSend>> prepare_send(std::shared_ptr<Engine> engine,
                                                      model::Draft draft);

// Sends the draft over the account's SMTP server and, once the server has taken
// it, starts save_sent_copy as an engine task and returns. The first failure's
// text, for the outbox item.
runtime::awaitable<Result<void>> send_outbox_item(std::shared_ptr<Engine> engine,
                                                  model::Draft draft);

}  // namespace mail_core::engine
