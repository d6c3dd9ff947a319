// Marking stored messages read or unread the way the engine does it for the
// commands: the rows first, one Changed event per account, then the \Seen change
// handed to each account's remote-operation worker (flag changes are not
// persisted).
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"
#include "result.h"
#include "runtime/runtime.h"

namespace orvanta::commands {

// Ids without a stored (non-deleted) row are skipped; the first store failure
// ends the operation with its text.
mail_core::runtime::awaitable<mail_core::Result<void>> set_seen_flags(
    std::shared_ptr<mail_core::engine::Engine> engine, std::vector<std::string> ids, bool seen);

}  // namespace orvanta::commands
