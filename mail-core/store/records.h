// The message records as the store's operations name them; they are defined,
// with their JSON forms, in model/message.h.
#pragma once

#include "model/message.h"

namespace mail_core::store {

using model::Address;
using model::Attachment;
using model::DetailExtra;
using model::kPlaceholderUidBase;
using model::MessageSummary;
using model::StoredMessage;

}  // namespace mail_core::store
