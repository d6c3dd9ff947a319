// Inbox rules: conditions on a message's sender and subject and one action, for
// one account or every account, with their JSON forms (stored in the rules table
// and sent to the interface).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "model/json.h"
#include "result.h"

namespace mail_core::model {

struct RuleConditions {
    std::optional<std::string> from_address;
    std::optional<std::string> from_domain;
    std::optional<std::string> subject_contains;
    bool operator==(const RuleConditions&) const = default;
};

// A tagged union; its JSON form carries the variant under "kind".
struct RuleAction {
    struct Folder {  // "folder": move to the existing folder with this server path
        std::string path;
        bool operator==(const Folder&) const = default;
    };
    struct NewFolder {  // "newFolder": move to a folder of this name, created for the rule
        std::string name;
        bool operator==(const NewFolder&) const = default;
    };
    struct Archive {
        bool operator==(const Archive&) const = default;
    };
    struct MarkRead {
        bool operator==(const MarkRead&) const = default;
    };
    struct Trash {
        bool operator==(const Trash&) const = default;
    };
    std::variant<Folder, NewFolder, Archive, MarkRead, Trash> value;
    bool operator==(const RuleAction&) const = default;
};

struct MailRule {
    std::string id;  // UUID, never changes
    RuleConditions conditions;
    RuleAction action;
    std::optional<std::string> account_id;  // none: every account
    bool enabled = true;
    std::int64_t created_at = 0;
    std::int64_t hits = 0;
    std::optional<std::int64_t> last_hit_at;
    bool operator==(const MailRule&) const = default;
};

// A rule as saved, with how many stored messages applying it at once handed on
// (0 when it was not applied): the answer of saving an inbox or a block rule.
template <class Rule>
struct SavedRule {
    Rule rule;
    std::int64_t affected = 0;
    bool operator==(const SavedRule&) const = default;
};

// Compact JSON, or "序列化失败：{}"; the reader's error text on failure.
Result<std::string> encode_rule_conditions(const RuleConditions& conditions);
Result<std::string> encode_rule_action(const RuleAction& action);
Result<RuleConditions> decode_rule_conditions(std::string_view text);
Result<RuleAction> decode_rule_action(std::string_view text);

}  // namespace mail_core::model

namespace mail_core::model::json {

template <>
struct JsonRecord<RuleConditions> {
    static inline const auto fields = std::tuple{
        omittable("fromAddress", &RuleConditions::from_address),
        omittable("fromDomain", &RuleConditions::from_domain),
        omittable("subjectContains", &RuleConditions::subject_contains),
    };
};

template <>
struct JsonCodec<RuleAction> {
    static Json write(const RuleAction& action);
    static Result<void> read(const Json& j, RuleAction& out, const Path& path);
};

template <class Rule>
struct JsonRecord<SavedRule<Rule>> {
    static inline const auto fields = std::tuple{
        required("rule", &SavedRule<Rule>::rule),
        required("affected", &SavedRule<Rule>::affected),
    };
};

template <>
struct JsonRecord<MailRule> {
    static inline const auto fields = std::tuple{
        required("id", &MailRule::id),           required("conditions", &MailRule::conditions),
        required("action", &MailRule::action),   omittable("accountId", &MailRule::account_id),
        required("enabled", &MailRule::enabled), required("createdAt", &MailRule::created_at),
        required("hits", &MailRule::hits),       omittable("lastHitAt", &MailRule::last_hit_at),
    };
};

}  // namespace mail_core::model::json
