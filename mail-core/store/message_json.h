// The JSON codecs of the message records, defined in model/message.h.
#pragma once

#include "model/message.h"
#include "store/json.h"
#include "store/records.h"

namespace mail_core::store {

using model::decode_detail_extra;
using model::decode_message_summary;
using model::encode_detail_extra;
using model::encode_message_summary;

}  // namespace mail_core::store
