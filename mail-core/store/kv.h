// The kv table: small named text values (settings, the command-line grant,
// markers of one-time fixes and finished backfills).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "store/store.h"

namespace mail_core::store {

// The value stored under `key`, or none when the key was never set.
Result<std::optional<std::string>> kv_get(Store& store, std::string_view key);
// Stores `value` under `key`, replacing an earlier value.
Result<void> kv_set(Store& store, std::string_view key, std::string_view value);
// Removes `key`; a key that was never set is no error.
Result<void> kv_delete(Store& store, std::string_view key);

}  // namespace mail_core::store
