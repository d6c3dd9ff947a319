// The block list's records: a rule that blocks a sender address or a whole
// sender domain, what blocking does with a message, and an entry of the log of
// blocked messages, with their JSON forms as the interface sees them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "model/json.h"

namespace mail_core::model {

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

}  // namespace mail_core::model

namespace mail_core::model::json {

template <>
struct JsonEnum<BlockAction> {
    static constexpr std::array names{std::pair{BlockAction::trash, std::string_view("trash")},
                                      std::pair{BlockAction::junk, std::string_view("junk")},
                                      std::pair{BlockAction::delete_, std::string_view("delete")}};
};

// Both records are only written (for the interface), never read back.
template <>
struct JsonRecord<BlockRule> {
    static inline const auto fields = std::tuple{
        required("id", &BlockRule::id),
        required("pattern", &BlockRule::pattern),
        omittable("accountId", &BlockRule::account_id),
        required("createdAt", &BlockRule::created_at),
        required("hits", &BlockRule::hits),
        omittable("lastHitAt", &BlockRule::last_hit_at),
    };
};

template <>
struct JsonRecord<BlockLogEntry> {
    static inline const auto fields = std::tuple{
        required("id", &BlockLogEntry::id),
        required("ruleId", &BlockLogEntry::rule_id),
        required("accountId", &BlockLogEntry::account_id),
        required("from", &BlockLogEntry::from),
        required("subject", &BlockLogEntry::subject),
        required("date", &BlockLogEntry::date),
        required("action", &BlockLogEntry::action),
        required("restored", &BlockLogEntry::restored),
        omittable("messageIdHeader", &BlockLogEntry::message_id_header),
        omittable("destFolderId", &BlockLogEntry::dest_folder_id),
    };
};

}  // namespace mail_core::model::json
