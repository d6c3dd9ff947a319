// The block list: rules that block a sender address or a whole sender domain,
// the log of blocked messages (the newest 1000 are kept), and the allow list of
// restored Message-IDs that are never blocked again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "result.h"
#include "store/json.h"
#include "store/store.h"

namespace mail_core::store {

// What blocking does with a message; also the `blockAction` setting.
enum class BlockAction { trash, junk, delete_ /* "delete" */ };

// Reads a block_log `action` text: "junk" and "delete" exactly, anything else trash.
BlockAction block_action_from_text(std::string_view text);

struct BlockRule {
    std::string id;
    // A full sender address, or "@" and a domain; kept and compared byte for byte.
    std::string pattern;
    std::optional<std::string> account_id;  // none: every account
    std::int64_t created_at = 0;
    std::int64_t hits = 0;
    std::optional<std::int64_t> last_hit_at;
    bool operator==(const BlockRule&) const = default;
};

struct BlockLogEntry {
    std::string id;
    std::string rule_id;
    std::string account_id;
    std::string from;
    std::string subject;
    std::int64_t date = 0;
    BlockAction action = BlockAction::trash;
    bool restored = false;
    std::optional<std::string> message_id_header;
    std::optional<std::string> dest_folder_id;
    bool operator==(const BlockLogEntry&) const = default;
};

// The block log keeps this many entries, the latest created.
inline constexpr std::int64_t kBlockLogCapacity = 1000;

// Every rule, newest first (ties by id).
Result<std::vector<BlockRule>> load_block_rules(Store& store);
// The rules of every account and of `account_id`, oldest first (ties by id).
Result<std::vector<BlockRule>> load_block_rules_for_account(Store& store,
                                                            std::string_view account_id);
// The oldest rule with exactly this pattern and exactly this account (none
// matches only rules of every account), or none.
Result<std::optional<BlockRule>> find_block_rule(Store& store, std::string_view pattern,
                                                 std::optional<std::string_view> account_id);
// The existing rule for the pattern and account, or a new one created at `now`.
// Lookup and insert run in one write transaction, so two callers, in this
// program or the other one, never store the same rule twice.
Result<BlockRule> get_or_create_block_rule(Store& store, std::string_view pattern,
                                           std::optional<std::string_view> account_id,
                                           std::int64_t now);
// True when a row was deleted.
Result<bool> delete_block_rule_row(Store& store, std::string_view rule_id);
// Counts one blocked message for the rule.
Result<void> record_block_hit(Store& store, std::string_view rule_id, std::int64_t at);

// Logs a blocked message and trims the log to its capacity, in one transaction.
Result<void> insert_block_log_entry(Store& store, const BlockLogEntry& entry,
                                    std::int64_t created_at);
// The newest entries; `limit` is clamped to 1 … 100.
Result<std::vector<BlockLogEntry>> load_block_log(Store& store, std::int64_t limit);
Result<std::optional<BlockLogEntry>> get_block_log_entry(Store& store, std::string_view id);
Result<void> mark_block_log_restored(Store& store, std::string_view id);

// Puts a Message-ID on the allow list (or refreshes its time).
Result<void> allow_message_id(Store& store, std::string_view message_id_header, std::int64_t at);
Result<bool> is_message_allowed(Store& store, std::string_view message_id_header);

}  // namespace mail_core::store

namespace mail_core::model::json {

template <>
struct JsonEnum<store::BlockAction> {
    static constexpr std::array names{
        std::pair{store::BlockAction::trash, std::string_view("trash")},
        std::pair{store::BlockAction::junk, std::string_view("junk")},
        std::pair{store::BlockAction::delete_, std::string_view("delete")}};
};

// Both records are only written (for the interface), never read back.
template <>
struct JsonRecord<store::BlockRule> {
    static inline const auto fields = std::tuple{
        required("id", &store::BlockRule::id),
        required("pattern", &store::BlockRule::pattern),
        omittable("accountId", &store::BlockRule::account_id),
        required("createdAt", &store::BlockRule::created_at),
        required("hits", &store::BlockRule::hits),
        omittable("lastHitAt", &store::BlockRule::last_hit_at),
    };
};

template <>
struct JsonRecord<store::BlockLogEntry> {
    static inline const auto fields = std::tuple{
        required("id", &store::BlockLogEntry::id),
        required("ruleId", &store::BlockLogEntry::rule_id),
        required("accountId", &store::BlockLogEntry::account_id),
        required("from", &store::BlockLogEntry::from),
        required("subject", &store::BlockLogEntry::subject),
        required("date", &store::BlockLogEntry::date),
        required("action", &store::BlockLogEntry::action),
        required("restored", &store::BlockLogEntry::restored),
        omittable("messageIdHeader", &store::BlockLogEntry::message_id_header),
        omittable("destFolderId", &store::BlockLogEntry::dest_folder_id),
    };
};

}  // namespace mail_core::model::json
