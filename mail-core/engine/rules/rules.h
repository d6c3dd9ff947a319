// Inbox rules: checking a rule's conditions and action before it is saved,
// matching a message against the conditions, finding the stored Inbox mail a
// rule matches, and applying a rule to that mail with its hit count.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/rules.h"
#include "engine/core/engine.h"
#include "model/message.h"
#include "model/rule.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

// The conditions trimmed, addresses and domains lower-cased, the domain without
// leading "@"; empty parts dropped. Errors name the expected form.
Result<model::RuleConditions> validate_rule_conditions(const model::RuleConditions& conditions);

// The action to store: a folder (or new folder, stored as a folder with its
// modified UTF-7 path) is created on the rule's account, or on every enabled
// account, when it is missing there.
runtime::awaitable<Result<model::RuleAction>> validate_rule_action(
    std::shared_ptr<Engine> engine, std::optional<std::string> account_id,
    model::RuleAction action);

bool rule_conditions_match(const model::RuleConditions& conditions, std::string_view from,
                           std::string_view subject);

// Stored Inbox messages (of the account, or of every enabled account) that the
// conditions match. A store call.
Result<std::vector<model::StoredMessage>> find_rule_matches(
    Engine& engine, const model::RuleConditions& conditions,
    std::optional<std::string_view> account_id);

// How many stored Inbox messages (of the account, or of every enabled account)
// the conditions match. The folder role, the account and the deleted mark are
// filtered in SQL and only the sender and subject of each candidate are read,
// so a preview never loads message details or bodies. A store call.
Result<std::int64_t> count_rule_matches(Engine& engine, const model::RuleConditions& conditions,
                                        std::optional<std::string_view> account_id);

// Applies the rule's action to its matches, account by account, and returns
// how many matched; the rule's hits grow once the server has applied it.
runtime::awaitable<Result<std::int64_t>> apply_rule_to_existing(std::shared_ptr<Engine> engine,
                                                                model::MailRule rule);

}  // namespace mail_core::engine
