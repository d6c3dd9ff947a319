// Random (version 4) UUIDs in their 36-character hyphenated lower-case form, the
// identifiers of accounts, drafts, outbox items, rules and undo tokens.
#pragma once

#include <string>

namespace mail_core::model {

std::string new_uuid();

}  // namespace mail_core::model
