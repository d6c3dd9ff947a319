/*
 * Keeps three tables: blocklist for the rules, block_log for the messages a rule caught, and
 * block_allow for Message-IDs that are let through. Each public function does its work inside
 * Store::with_connection, and the reads build their SQL from a shared column list that is paired
 * with one row reader. Where a step depends on the one before, as in lookup then insert or insert
 * then trim, both run in one immediate transaction. The remaining functions need just one
 * statement and open no transaction themselves.
 */
#include "store/block_list.h"

#include <algorithm>

#include "model/uuid.h"

namespace mail_core::store {

namespace {

// The column order must match the member order in read_block_rule_row. A column added here needs
// its member added there at the same place.
constexpr std::string_view kBlockRuleColumns =
    "SELECT id, pattern, account_id, created_at, hits, last_hit_at FROM blocklist";
// Stops before FROM, so the callers supply the table as well as the filter and order. The order
// must match read_block_log_row. created_at is left out: it sorts and trims the log but is not
// part of the entry read back.
constexpr std::string_view kLogColumns =
    "SELECT id, rule_id, account_id, from_addr, subject, date, action, restored, "
    "message_id_header, dest_folder_id";

// Joins the two pieces without a separator, so the clause has to begin with a space or a newline.
// "FROM blocklist" and "ORDER BY id" would otherwise run together as "blocklistORDER".
std::string with_clause(std::string_view head, std::string_view clause) {
    std::string sql(head);
    sql += clause;
    return sql;
}

Result<model::BlockRule> read_block_rule_row(sql::Statement& s) {
    using model::BlockRule;
    return sql::read_row(s, &BlockRule::id, &BlockRule::pattern, &BlockRule::account_id,
                         &BlockRule::created_at, &BlockRule::hits, &BlockRule::last_hit_at);
}

// The reverse of the enum_text call in insert_block_log_entry: the texts written there have to be
// ones that block_action_from_text knows, or logged rows can't be read back.
Result<model::BlockAction> block_action_column(const sql::Statement& s, int col) {
    auto action = TRY(s.column_text(col));
    return model::block_action_from_text(action);
}

// Two columns need a conversion: action goes from text to the enum, and restored from an integer,
// where 0 is false and mark_block_log_restored writes 1.
Result<model::BlockLogEntry> read_block_log_row(sql::Statement& s) {
    using model::BlockLogEntry;
    return sql::read_row(s, &BlockLogEntry::id, &BlockLogEntry::rule_id, &BlockLogEntry::account_id,
                         &BlockLogEntry::from, &BlockLogEntry::subject, &BlockLogEntry::date,
                         sql::column_as(&BlockLogEntry::action, block_action_column),
                         sql::column_as(&BlockLogEntry::restored, sql::column_nonzero),
                         &BlockLogEntry::message_id_header, &BlockLogEntry::dest_folder_id);
}

Result<std::optional<model::BlockRule>> find_rule(sql::Connection& c, std::string_view pattern,
                                                  std::optional<std::string_view> account_id) {
    // IS is used because it treats two NULLs as equal. With "=", a search without an account would
    // compare NULL with NULL, which is never true in SQL, and a rule for every account would not
    // be found. For an account "a", IS matches just the rows holding "a", so a rule for every
    // account is no answer there.
    auto stmt = TRY(sql::prepare(
        c,
        with_clause(kBlockRuleColumns,
                    "\n             WHERE pattern = ?1 AND account_id IS ?2 ORDER BY created_at "
                    "LIMIT 1"),
        pattern, account_id));
    return sql::first_row(stmt, read_block_rule_row);
}

Result<std::vector<model::BlockRule>> collect_block_rules(
    sql::Connection& c, std::string_view sql_text, std::optional<std::string_view> account_id) {
    auto stmt = TRY(sql::Statement::prepare(c, sql_text));
    // Binds only when an account is given, because the text from load_block_rules has no ?1 and
    // SQLite rejects a bind to a parameter that does not exist.
    if (account_id) {
        TRY(stmt.bind(1, *account_id));
    }
    return sql::collect_rows(stmt, read_block_rule_row);
}

}  // namespace

Result<std::vector<model::BlockRule>> load_block_rules(Store& store) {
    return store.with_connection([](sql::Connection& c) {
        return collect_block_rules(
            c, with_clause(kBlockRuleColumns, " ORDER BY created_at DESC, id"), std::nullopt);
    });
}

Result<std::vector<model::BlockRule>> load_block_rules_for_account(Store& store,
                                                                   std::string_view account_id) {
    return store.with_connection([&](sql::Connection& c) {
        // Rules with a NULL account apply everywhere, so they are mixed in with the account's own
        // by age. For account "a", rules stored for NULL, "a" and "b" give the first two.
        return collect_block_rules(
            c,
            with_clause(kBlockRuleColumns,
                        "\n             WHERE account_id IS NULL OR account_id = ?1 ORDER BY "
                        "created_at, id"),
            account_id);
    });
}

Result<std::optional<model::BlockRule>> find_block_rule(
    Store& store, std::string_view pattern, std::optional<std::string_view> account_id) {
    return store.with_connection(
        [&](sql::Connection& c) { return find_rule(c, pattern, account_id); });
}

Result<model::BlockRule> get_or_create_block_rule(Store& store, std::string_view pattern,
                                                  std::optional<std::string_view> account_id,
                                                  std::int64_t now) {
    return store.with_connection([&](sql::Connection& conn) {
        // IMMEDIATE: the lookup already holds the write lock, so no other
        // connection can insert the same rule between the lookup and the insert.
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](sql::Connection& c) -> Result<model::BlockRule> {
                auto found = TRY(find_rule(c, pattern, account_id));
                // An existing rule comes back as stored, with its hits and its first created_at;
                // `now` has no effect on it.
                if (found) return std::move(*found);
                model::BlockRule rule;
                rule.id = model::new_uuid();
                rule.pattern = std::string(pattern);
                if (account_id) rule.account_id = std::string(*account_id);
                rule.created_at = now;
                // The row starts with zero hits and no last hit. The returned rule is not read
                // back from the table, so its hits and last_hit_at are the defaults of BlockRule,
                // which must agree with these two values.
                TRY(sql::execute(c,
                                 "INSERT INTO blocklist(id, pattern, account_id, created_at, "
                                 "hits, last_hit_at) VALUES(?1,?2,?3,?4,?5,?6)",
                                 rule.id, rule.pattern, rule.account_id, rule.created_at,
                                 std::int64_t{0}, sql::null));
                return rule;
            });
    });
}

Result<bool> delete_block_rule_row(Store& store, std::string_view rule_id) {
    return store.with_connection([&](sql::Connection& c) -> Result<bool> {
        auto n = TRY(sql::execute(c, "DELETE FROM blocklist WHERE id = ?1", rule_id));
        // An unknown id deletes nothing and gives false, not an error.
        return n == 1;
    });
}

Result<void> record_block_hit(Store& store, std::string_view rule_id, std::int64_t at) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        // The addition happens inside the statement, so two connections counting at once can't
        // overwrite each other's count. If the rule has been deleted meanwhile, no row changes and
        // the call still succeeds.
        TRY(sql::execute(c, "UPDATE blocklist SET hits = hits + 1, last_hit_at = ?2 WHERE id = ?1",
                         rule_id, at));
        return {};
    });
}

Result<void> insert_block_log_entry(Store& store, const model::BlockLogEntry& e,
                                    std::int64_t created_at) {
    return store.with_connection([&](sql::Connection& conn) {
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](sql::Connection& c) -> Result<void> {
                TRY(sql::execute(
                    c,
                    "INSERT INTO block_log(id, rule_id, account_id, from_addr, subject, date, "
                    "action, restored, message_id_header, dest_folder_id, created_at)\n"
                    "             VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
                    e.id, e.rule_id, e.account_id, e.from, e.subject, e.date,
                    model::json::enum_text(e.action), e.restored, e.message_id_header,
                    e.dest_folder_id, created_at));
                // Keeps the first kBlockLogCapacity rows in newest-first order, with the higher
                // rowid winning among equal times. With 1000 rows stored, the insert makes 1001
                // and this removes the last in that order. That can be the new entry itself, if
                // its created_at is older than all the others.
                TRY(sql::execute(
                    c,
                    "DELETE FROM block_log WHERE id NOT IN (SELECT id FROM block_log ORDER BY "
                    "created_at DESC, rowid DESC LIMIT ?1)",
                    kBlockLogCapacity));
                return {};
            });
    });
}

Result<std::vector<model::BlockLogEntry>> load_block_log(Store& store, std::int64_t limit) {
    // A limit of 0 or -5 becomes 1 and 500 becomes 100. The lower bound matters because SQLite
    // reads a negative LIMIT as no limit.
    std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 100);
    return store.with_connection(
        [&](sql::Connection& c) -> Result<std::vector<model::BlockLogEntry>> {
            // Uses the same order as the trim in insert_block_log_entry, so the entries shown
            // first are the ones kept longest.
            auto stmt = TRY(sql::prepare(
                c,
                with_clause(kLogColumns,
                            "\n             FROM block_log ORDER BY created_at DESC, rowid DESC "
                            "LIMIT ?1"),
                clamped));
            return sql::collect_rows(stmt, read_block_log_row);
        });
}

Result<std::optional<model::BlockLogEntry>> get_block_log_entry(Store& store, std::string_view id) {
    return store.with_connection(
        [&](sql::Connection& c) -> Result<std::optional<model::BlockLogEntry>> {
            auto stmt = TRY(sql::prepare(
                c, with_clause(kLogColumns, "\n             FROM block_log WHERE id = ?1"), id));
            return sql::first_row(stmt, read_block_log_row);
        });
}

Result<void> mark_block_log_restored(Store& store, std::string_view id) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        // Repeating the call changes nothing more, and an id already trimmed from the log is not
        // an error.
        TRY(sql::execute(c, "UPDATE block_log SET restored = 1 WHERE id = ?1", id));
        return {};
    });
}

Result<void> allow_message_id(Store& store, std::string_view message_id_header, std::int64_t at) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        // The replace relies on message_id_header being a unique key, so that a repeated call
        // leaves one row with the later time.
        TRY(sql::execute(
            c, "INSERT OR REPLACE INTO block_allow(message_id_header, created_at) VALUES(?1, ?2)",
            message_id_header, at));
        return {};
    });
}

Result<bool> is_message_allowed(Store& store, std::string_view message_id_header) {
    return store.with_connection([&](sql::Connection& c) -> Result<bool> {
        auto stmt = TRY(sql::prepare(
            c, "SELECT COUNT(*) FROM block_allow WHERE message_id_header = ?1", message_id_header));
        // COUNT gives one row even when nothing matches, so an unlisted Message-ID reads as 0 and
        // gives false.
        auto count = TRY(sql::first_row(stmt, [](sql::Statement& s) { return s.column_int64(0); }));
        return count.value_or(0) > 0;
    });
}

}  // namespace mail_core::store
