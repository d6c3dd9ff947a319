/*
 * Rules are read through one shared column list and one row reader, and each load adds only its
 * own filter and order. The conditions and the action are stored as JSON text, the other fields as
 * plain columns. Editing a rule and counting its hits are separate statements that write different
 * columns, so neither overwrites what the other stored.
 */
#include "store/rules.h"

#include <fmt/format.h>

#include <array>

namespace mail_core::store {

namespace {

// The order of these columns must match the order of the fields in read_rule_row, which reads them
// by position.
constexpr std::string_view kMailRuleColumns =
    "SELECT id, account_id, enabled, created_at, hits, last_hit_at, conditions, action FROM rules";

// The clause is appended directly after the table name, so it has to begin with a space. Values
// belong in bound parameters, not in the clause.
std::string rule_query(std::string_view clause) {
    std::string sql(kMailRuleColumns);
    sql += clause;
    return sql;
}

Result<model::MailRule> read_rule_row(sql::Statement& s) {
    using model::MailRule;
    return sql::read_row(s, &MailRule::id, &MailRule::account_id,
                         sql::column_as(&MailRule::enabled, sql::column_nonzero),
                         &MailRule::created_at, &MailRule::hits, &MailRule::last_hit_at,
                         json_field(&MailRule::conditions), json_field(&MailRule::action));
}

struct EncodedRule {
    std::string conditions;
    std::string action;
};

// Both parts are encoded before the caller runs its statement, so a failure in either leaves the
// table unchanged.
Result<EncodedRule> encode_parts(const model::MailRule& rule) {
    auto conditions = TRY(model::encode_rule_conditions(rule.conditions));
    auto action = TRY(model::encode_rule_action(rule.action));
    return EncodedRule{std::move(conditions), std::move(action)};
}

}  // namespace

Result<std::vector<model::MailRule>> load_rules(Store& store) {
    return store.with_connection([](sql::Connection& c) -> Result<std::vector<model::MailRule>> {
        auto stmt = TRY(sql::prepare(c, rule_query(" ORDER BY created_at DESC, id")));
        return sql::collect_rows(stmt, read_rule_row);
    });
}

Result<std::vector<model::MailRule>> load_enabled_rules(Store& store, std::string_view account_id) {
    return store.with_connection([&](sql::Connection& c) -> Result<std::vector<model::MailRule>> {
        // A NULL account_id marks a rule for all accounts. It needs its own test because comparing
        // NULL with = is never true in SQL. The id settles the order of rules created at the same
        // time, so it is the same on each load.
        auto stmt = TRY(sql::prepare(c,
                                     rule_query(" WHERE enabled = 1 AND (account_id IS NULL OR "
                                                "account_id = ?1) ORDER BY created_at, id"),
                                     account_id));
        return sql::collect_rows(stmt, read_rule_row);
    });
}

Result<std::optional<model::MailRule>> get_rule(Store& store, std::string_view id) {
    return store.with_connection([&](sql::Connection& c) -> Result<std::optional<model::MailRule>> {
        auto stmt = TRY(sql::prepare(c, rule_query(" WHERE id = ?1"), id));
        // An unknown id gives an empty optional, not an error.
        return sql::first_row(stmt, read_rule_row);
    });
}

Result<void> insert_rule(Store& store, const model::MailRule& rule) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        auto parts = TRY(encode_parts(rule));
        // This is a plain insert, so an id that already exists is an error and the stored rule
        // stays as it was. The hit count and last hit time are taken from the record as given.
        TRY(sql::execute(c,
                         "INSERT INTO rules(id, account_id, enabled, created_at, hits, "
                         "last_hit_at, conditions, action)\n"
                         "             VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
                         rule.id, rule.account_id, rule.enabled, rule.created_at, rule.hits,
                         rule.last_hit_at, parts.conditions, parts.action));
        return {};
    });
}

Result<bool> update_rule_row(Store& store, const model::MailRule& rule) {
    return store.with_connection([&](sql::Connection& c) -> Result<bool> {
        auto parts = TRY(encode_parts(rule));
        // The hit count, last hit time and creation time in the record are ignored, so saving an
        // edit made from an older copy does not set the counter back. SQLite counts matched rows,
        // so saving identical values still returns true.
        auto n = TRY(
            sql::execute(c,
                         "UPDATE rules SET account_id = ?2, enabled = ?3, conditions = ?4, "
                         "action = ?5 WHERE id = ?1",
                         rule.id, rule.account_id, rule.enabled, parts.conditions, parts.action));
        return n == 1;
    });
}

Result<bool> delete_rule_row(Store& store, std::string_view id) {
    return store.with_connection([&](sql::Connection& c) -> Result<bool> {
        auto n = TRY(sql::execute(c, "DELETE FROM rules WHERE id = ?1", id));
        return n == 1;
    });
}

Result<void> record_rule_hits(Store& store, std::string_view id, std::int64_t count,
                              std::int64_t at) {
    // A count below 1 succeeds without touching the database, so the last hit time stays too.
    if (count < 1) return {};
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        // The addition happens inside the statement, so no earlier read of the rule is needed and
        // concurrent calls both count: 5 stored hits and a count of 3 give 8. If the rule has been
        // deleted meanwhile, no row matches and the call still succeeds.
        TRY(sql::execute(c, "UPDATE rules SET hits = hits + ?2, last_hit_at = ?3 WHERE id = ?1", id,
                         count, at));
        return {};
    });
}

}  // namespace mail_core::store
