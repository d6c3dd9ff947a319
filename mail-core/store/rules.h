// Inbox rules: conditions on a message's sender and subject and one action, for
// one account or every account; their JSON forms and the rules table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "result.h"
#include "store/json.h"
#include "store/store.h"

namespace mail_core::store {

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

Result<std::string> encode_rule_conditions(const RuleConditions& conditions);
Result<std::string> encode_rule_action(const RuleAction& action);
Result<RuleConditions> decode_rule_conditions(std::string_view text);
Result<RuleAction> decode_rule_action(std::string_view text);

// Every rule, newest first (ties by id).
Result<std::vector<MailRule>> load_rules(Store& store);
// The enabled rules of every account and of `account_id`, oldest first.
Result<std::vector<MailRule>> load_enabled_rules(Store& store, std::string_view account_id);
Result<std::optional<MailRule>> get_rule(Store& store, std::string_view id);
Result<void> insert_rule(Store& store, const MailRule& rule);
// Changes only the account, enabled, the conditions and the action. True when
// the rule exists.
Result<bool> update_rule_row(Store& store, const MailRule& rule);
Result<bool> delete_rule_row(Store& store, std::string_view id);
// Adds `count` hits (nothing when below 1) and sets the last hit time.
Result<void> record_rule_hits(Store& store, std::string_view id, std::int64_t count,
                              std::int64_t at);

}  // namespace mail_core::store

namespace mail_core::model::json {

template <>
struct JsonRecord<store::RuleConditions> {
    static inline const auto fields = std::tuple{
        omittable("fromAddress", &store::RuleConditions::from_address),
        omittable("fromDomain", &store::RuleConditions::from_domain),
        omittable("subjectContains", &store::RuleConditions::subject_contains),
    };
};

template <>
struct JsonCodec<store::RuleAction> {
    static Json write(const store::RuleAction& action);
    static Result<void> read(const Json& j, store::RuleAction& out, const Path& path);
};

template <>
struct JsonRecord<store::MailRule> {
    static inline const auto fields = std::tuple{
        required("id", &store::MailRule::id),
        required("conditions", &store::MailRule::conditions),
        required("action", &store::MailRule::action),
        omittable("accountId", &store::MailRule::account_id),
        required("enabled", &store::MailRule::enabled),
        required("createdAt", &store::MailRule::created_at),
        required("hits", &store::MailRule::hits),
        omittable("lastHitAt", &store::MailRule::last_hit_at),
    };
};

}  // namespace mail_core::model::json
