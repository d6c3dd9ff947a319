/*
 * Turns message summaries and detail extras into JSON text and back; the JsonRecord field lists
 * decide the keys, and failures come back in the Result.
 */
#include "model/message.h"

namespace mail_core::model {

Result<std::string> encode_message_summary(const MessageSummary& summary) {
    return json::encode(summary);
}

Result<std::string> encode_detail_extra(const DetailExtra& extra) {
    return json::encode(extra);
}

Result<MessageSummary> decode_message_summary(std::string_view text) {
    return json::decode<MessageSummary>(text);
}

Result<DetailExtra> decode_detail_extra(std::string_view text) {
    return json::decode<DetailExtra>(text);
}

}  // namespace mail_core::model
