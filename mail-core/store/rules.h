// The rules table: the inbox rules (model/rule.h) as they are stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "model/rule.h"
#include "result.h"
#include "store/store.h"

namespace mail_core::store {

// Every rule, newest first (ties by id).
Result<std::vector<model::MailRule>> load_rules(Store& store);
// The enabled rules of every account and of `account_id`, oldest first.
Result<std::vector<model::MailRule>> load_enabled_rules(Store& store, std::string_view account_id);
Result<std::optional<model::MailRule>> get_rule(Store& store, std::string_view id);
Result<void> insert_rule(Store& store, const model::MailRule& rule);
// Changes only the account, enabled, the conditions and the action. True when
// the rule exists.
Result<bool> update_rule_row(Store& store, const model::MailRule& rule);
Result<bool> delete_rule_row(Store& store, std::string_view id);
// Adds `count` hits (nothing when below 1) and sets the last hit time.
Result<void> record_rule_hits(Store& store, std::string_view id, std::int64_t count,
                              std::int64_t at);

}  // namespace mail_core::store
