// Building the MIME message that is sent for a draft: addresses checked, plain
// and HTML alternatives, pasted data: images as related parts, attachments, and
// the SMTP envelope.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/draft.h"
#include "model/outgoing.h"
#include "result.h"

namespace mail_core::mime {

// The message being sent is a draft record; its attachments come separately as
// bytes, read by the caller.
using OutgoingDraft = model::Draft;

struct OutgoingAttachment {
    std::string filename;
    std::string mime_type;
    std::string content;  // bytes
};

struct Mailbox {
    std::optional<std::string> name;
    std::string email;  // trimmed
    bool operator==(const Mailbox&) const = default;
};

// "收件地址格式不正确：{}" with the address as given when it is not a valid address.
Result<Mailbox> address_to_mailbox(const model::Address& address);

// Errors: "收件地址格式不正确：{}", "请至少填写一个收件人", "邮件构建失败：{}". The message
// never carries a Bcc header: Bcc recipients are only in the envelope.
Result<model::OutgoingMessage> build_outgoing_message(
    const model::Address& sender, const OutgoingDraft& draft,
    const std::vector<OutgoingAttachment>& attachments, std::string_view message_id);

}  // namespace mail_core::mime
