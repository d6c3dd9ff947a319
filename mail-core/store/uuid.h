// new_uuid, defined in model/uuid.h, under the name the store's code uses.
#pragma once

#include "model/uuid.h"

namespace mail_core::store {

using model::new_uuid;

}  // namespace mail_core::store
