// Inbox rules and the block list as the user works with them: the rule list,
// adding, changing, removing and previewing a rule; blocking the senders of
// selected messages, typed and imported patterns, the block rules and the log
// of blocked mail, and restoring a blocked message to the Inbox.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/block_list.h"
#include "model/rule.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// The rule list, newest first.
runtime::awaitable<Result<std::vector<model::MailRule>>> list_rules(std::shared_ptr<Engine> engine);

// A new rule of `account_id` (every account when none), its conditions
// normalised and its action checked (a folder made sure on the servers); with
// `apply_existing` it is applied at once to the mail already in the Inbox, and
// the rule stays saved if that fails. Errors: "找不到这个账号，可能已被删除", the
// checks' texts.
runtime::awaitable<Result<model::SavedRule<model::MailRule>>> add_rule(
    std::shared_ptr<Engine> engine, std::optional<std::string> account_id,
    model::RuleConditions conditions, model::RuleAction action, bool apply_existing);

// The stored rule with the given account, enabled state, conditions and action
// (checked as for add_rule); its id, creation time and hits stay. Errors:
// "找不到这条收件规则，可能已被删除", and those of add_rule.
runtime::awaitable<Result<model::SavedRule<model::MailRule>>> update_rule(
    std::shared_ptr<Engine> engine, model::MailRule rule, bool apply_existing);

// Errors: "找不到这条收件规则，可能已被删除".
runtime::awaitable<Result<void>> remove_rule(std::shared_ptr<Engine> engine, std::string rule_id);

// How many stored Inbox messages the normalised conditions catch now.
runtime::awaitable<Result<std::int64_t>> preview_rule(std::shared_ptr<Engine> engine,
                                                      model::RuleConditions conditions,
                                                      std::optional<std::string> account_id);

// A block pattern made from a selection: its sender's address, or its domain.
enum class BlockScope { address, domain };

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

}  // namespace mail_core::engine
