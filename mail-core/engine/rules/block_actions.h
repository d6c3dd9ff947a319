// The block list's writing beside its operations (engine/api/rules.h): the log
// of blocked mail, with a hit for the rule that caught it, once the server has
// moved the message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/rules.h"
#include "engine/core/remote_job.h"
#include "engine/rules/block_list.h"
#include "model/block_list.h"
#include "model/rule.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// One blocked message: the rule that caught it.
struct BlockedMessage {
    std::string rule_id;
    model::StoredMessage message;
};
// Logs each blocked message (with `destination`, the server path it went to,
// none when it was deleted) and counts a hit for its rule. Failures are logged,
// not returned: the mail has already left the folder. A store call.
void record_blocked(Engine& engine, const std::string& account_id,
                    const std::vector<const BlockedMessage*>& blocked, model::BlockAction action,
                    const std::optional<std::string>& destination);

// The completion of a block move: each message the job applied is logged once
// per Message-ID (with record_blocked), so the log lists only mail that really
// left the folder.
RemoteDone log_applied_blocks(std::shared_ptr<Engine> engine, std::string account_id,
                              std::vector<BlockedMessage> candidates,
                              std::optional<std::string> destination, model::BlockAction action);

}  // namespace mail_core::engine
