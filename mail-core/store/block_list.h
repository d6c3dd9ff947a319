// The block list as stored: the rules (model/block_list.h), the log of blocked
// messages (the newest 1000 are kept), and the allow list of restored
// Message-IDs that are never blocked again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/block_list.h"
#include "result.h"
#include "store/store.h"

namespace mail_core::store {

// The block log keeps this many entries, the latest created.
inline constexpr std::int64_t kBlockLogCapacity = 1000;

// Every rule, newest first (ties by id).
Result<std::vector<model::BlockRule>> load_block_rules(Store& store);
// The rules of every account and of `account_id`, oldest first (ties by id).
Result<std::vector<model::BlockRule>> load_block_rules_for_account(Store& store,
                                                                   std::string_view account_id);
// The oldest rule with exactly this pattern and exactly this account (none
// matches only rules of every account), or none.
Result<std::optional<model::BlockRule>> find_block_rule(Store& store, std::string_view pattern,
                                                        std::optional<std::string_view> account_id);
// The existing rule for the pattern and account, or a new one created at `now`.
// Lookup and insert run in one write transaction, so two callers, in this
// program or the other one, never store the same rule twice.
Result<model::BlockRule> get_or_create_block_rule(Store& store, std::string_view pattern,
                                                  std::optional<std::string_view> account_id,
                                                  std::int64_t now);
// True when a row was deleted.
Result<bool> delete_block_rule_row(Store& store, std::string_view rule_id);
// Counts one blocked message for the rule.
Result<void> record_block_hit(Store& store, std::string_view rule_id, std::int64_t at);

// Logs a blocked message and trims the log to its capacity, in one transaction.
Result<void> insert_block_log_entry(Store& store, const model::BlockLogEntry& entry,
                                    std::int64_t created_at);
// The newest entries; `limit` is clamped to 1 … 100.
Result<std::vector<model::BlockLogEntry>> load_block_log(Store& store, std::int64_t limit);
Result<std::optional<model::BlockLogEntry>> get_block_log_entry(Store& store, std::string_view id);
Result<void> mark_block_log_restored(Store& store, std::string_view id);

// Puts a Message-ID on the allow list (or refreshes its time).
Result<void> allow_message_id(Store& store, std::string_view message_id_header, std::int64_t at);
Result<bool> is_message_allowed(Store& store, std::string_view message_id_header);

}  // namespace mail_core::store
