#include "model/draft.h"

namespace mail_core::model {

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
