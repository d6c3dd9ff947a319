/*
 * Converts settings to JSON text and back, handing codec failures to the caller.
 */
#include "model/settings.h"

namespace mail_core::model {

Result<std::string> encode_settings(const Settings& settings) {
    return json::encode(settings);
}

Result<Settings> decode_settings(std::string_view text) {
    return json::decode<Settings>(text);
}

}  // namespace mail_core::model
