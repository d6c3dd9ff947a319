// The block list as the user works with it: blocking the senders of selected
// messages (and handling their stored mail), previewing what a pattern catches,
// typed and imported patterns, removing a rule, the rule list, the log of
// blocked mail with its writing, and restoring a blocked message to the Inbox.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/block_list.h"
#include "engine/remote_job.h"
#include "model/block_list.h"
#include "model/rule.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// What a pattern made from the selection catches among the stored mail.
struct BlockPreview {
    std::string pattern;
    BlockScope scope = BlockScope::address;
    std::int64_t existing_count = 0;
};
runtime::awaitable<Result<BlockPreview>> preview_block(std::shared_ptr<Engine> engine,
                                                       std::vector<std::string> message_ids,
                                                       BlockScope scope);

// Blocks the one sender (or domain) of the selection for `account_id` (every
// account when none); with `apply_existing` the stored mail it matches is
// handled by the block action of the settings at once: moved to the account's
// Trash or Junk, or for "delete" expunged; the same messages preview_block
// counts (Inbox, archive, all-mail and other folders). `affected`: how many
// messages were handed on. Errors: "找不到这个账号，可能已被删除", the pattern's.
runtime::awaitable<Result<model::SavedRule<model::BlockRule>>> block_senders(
    std::shared_ptr<Engine> engine, std::vector<std::string> message_ids, BlockScope scope,
    bool apply_existing, std::optional<std::string> account_id);

// A typed pattern as a rule (the existing one when it is already there).
runtime::awaitable<Result<model::BlockRule>> add_block_rule(std::shared_ptr<Engine> engine,
                                                            std::string typed,
                                                            std::optional<std::string> account_id);

struct BlockImport {
    std::int64_t added = 0;
    std::int64_t existing = 0;
    std::vector<std::string> invalid;  // the trimmed lines that are no pattern
};
// One pattern per non-blank line.
runtime::awaitable<Result<BlockImport>> import_block_rules(std::shared_ptr<Engine> engine,
                                                           std::vector<std::string> lines,
                                                           std::optional<std::string> account_id);

// Errors: "找不到这条屏蔽规则".
runtime::awaitable<Result<void>> remove_block_rule(std::shared_ptr<Engine> engine,
                                                   std::string rule_id);

runtime::awaitable<Result<std::vector<model::BlockRule>>> list_block_rules(
    std::shared_ptr<Engine> engine);

// The newest entries of the log, `limit` clamped to 1 … 100.
runtime::awaitable<Result<std::vector<model::BlockLogEntry>>> list_block_log(
    std::shared_ptr<Engine> engine, std::int64_t limit);

// Moves the logged message back to the Inbox on the server (found by Message-ID
// in the folder it went to), puts its Message-ID on the allow list, and with
// `remove_rule` deletes the rule that caught it; the account is then woken.
runtime::awaitable<Result<void>> restore_blocked(std::shared_ptr<Engine> engine, std::string log_id,
                                                 bool remove_rule);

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
