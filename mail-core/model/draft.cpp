/*
 * Derives the two ids of a locally kept draft, recovers the draft id from one of them, and passes
 * Draft and OutboxItem through the shared record codec.
 */
#include "model/draft.h"

namespace mail_core::model {

std::string local_draft_message_id(std::string_view draft_id) {
    return std::string(kLocalDraftPrefix) + std::string(draft_id);
}

std::string local_draft_message_id_header(std::string_view draft_id) {
    return std::string(draft_id) + std::string(kDraftMessageIdSuffix);
}

// The result points into message_id and must not outlive that text. Only the prefix is tested, so
// "local:" alone gives an empty id, not none.
std::optional<std::string_view> local_draft_id(std::string_view message_id) {
    if (!message_id.starts_with(kLocalDraftPrefix)) return std::nullopt;
    return message_id.substr(kLocalDraftPrefix.size());
}

Result<std::string> encode_draft(const Draft& draft) {
    return json::encode(draft);
}

Result<Draft> decode_draft(std::string_view text) {
    return json::decode<Draft>(text);
}

Result<std::string> encode_outbox_item(const OutboxItem& item) {
    return json::encode(item);
}

Result<OutboxItem> decode_outbox_item(std::string_view text) {
    return json::decode<OutboxItem>(text);
}

}  // namespace mail_core::model
