// The strict JSON layer of model/json.h under the name the store's code uses
// (store::json::decode, …).
#pragma once

#include "model/json.h"

namespace mail_core::store {

namespace json = model::json;

}  // namespace mail_core::store
