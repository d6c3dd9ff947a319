/*
 * Keeps each account as one JSON document in the accounts table and clears out what other tables
 * hold for accounts that are deleted or gone. Each public function borrows the store's connection
 * through with_connection. The two that delete wrap their work in one immediate transaction and
 * remove message rows before the rows of the smaller tables, using the statements
 * drop_message_rows_sql supplies.
 */
#include "store/accounts.h"

#include "store/search_words.h"

namespace mail_core::store {

using sql::Connection;
using sql::Statement;

Result<std::optional<model::Account>> load_account(Store& store, std::string_view id) {
    return store.with_connection([&](Connection& conn) -> Result<std::optional<model::Account>> {
        auto stmt = TRY(sql::prepare(conn, "SELECT data FROM accounts WHERE id = ?1", id));
        return sql::first_row(stmt, [](Statement& s) { return json_column<model::Account>(s, 0); });
    });
}

Result<std::vector<model::Account>> load_accounts(Store& store) {
    return store.with_connection([&](Connection& conn) -> Result<std::vector<model::Account>> {
        auto stmt = TRY(sql::prepare(conn, "SELECT data FROM accounts ORDER BY rowid"));
        return sql::collect_rows(stmt,
                                 [](Statement& s) { return json_column<model::Account>(s, 0); });
    });
}

// Encoding comes first, so an account that cannot be encoded leaves the table untouched. The
// conflict clause updates the row in place: it keeps its rowid, and with it the account's position
// in load_accounts, which a REPLACE would lose.
Result<void> upsert_account(Store& store, const model::Account& account) {
    return store.with_connection([&](Connection& conn) -> Result<void> {
        auto data = TRY(model::encode_account(account));
        TRY(sql::execute(conn,
                         "INSERT INTO accounts(id, data, auth_type) VALUES(?1, ?2, ?3)\n"
                         "             ON CONFLICT(id) DO UPDATE SET data = excluded.data, "
                         "auth_type = excluded.auth_type",
                         account.id, data, model::json::enum_text(account.auth_type)));
        return {};
    });
}

// The query has no ORDER BY, so callers must not rely on the order of the ids.
Result<std::vector<std::string>> list_account_message_ids(Store& store,
                                                          std::string_view account_id) {
    return store.with_connection([&](Connection& conn) -> Result<std::vector<std::string>> {
        auto stmt =
            TRY(sql::prepare(conn, "SELECT id FROM messages WHERE account_id = ?1", account_id));
        return sql::collect_text_column(stmt);
    });
}

namespace {

// Runs every statement of `statements` with the same parameters, in order.
template <class Statements, class... Ts>
Result<void> run_all(Connection& conn, const Statements& statements, const Ts&... params) {
    // The first failure ends the run with the earlier statements already executed, so callers need
    // a transaction around it.
    for (const auto& text : statements) {
        TRY(sql::execute(conn, text, params...));
    }
    return {};
}

// An account's rows besides its messages, the account's own row last.
constexpr std::string_view kDeleteAccountRows[] = {
    "DELETE FROM folders WHERE account_id = ?1",
    "DELETE FROM drafts WHERE account_id = ?1",
    "DELETE FROM outbox WHERE account_id = ?1",
    "DELETE FROM undo_moves WHERE account_id = ?1",
    "DELETE FROM pending_remote WHERE account_id = ?1",
    "DELETE FROM block_log WHERE account_id = ?1",
    "DELETE FROM blocklist WHERE account_id = ?1",
    "DELETE FROM rules WHERE account_id = ?1",
    "DELETE FROM accounts WHERE id = ?1",
};

// The small tables: their rows of accounts that are gone.
constexpr std::string_view kPurgeOrphanRows[] = {
    "DELETE FROM folders WHERE account_id NOT IN (SELECT id FROM accounts)",
    "DELETE FROM drafts WHERE account_id NOT IN (SELECT id FROM accounts)",
    "DELETE FROM outbox WHERE account_id NOT IN (SELECT id FROM accounts)",
};

// Removes the messages of every account id they name that no account has. The
// distinct account ids are found by seeking the account index from one id to
// the next (a handful of seeks), not by reading every message row.
Result<void> purge_orphan_messages(Connection& conn) {
    // On an empty table min() still returns one row, holding NULL, which is why the loop tests for
    // NULL as well as for no row.
    auto first = TRY(Statement::prepare(conn, "SELECT min(account_id) FROM messages"));
    // The strict comparison skips repeats: for rows a, a, b, d the loop visits a, b and d, then
    // gets no row and stops.
    auto next = TRY(Statement::prepare(
        conn, "SELECT account_id FROM messages WHERE account_id > ?1 ORDER BY account_id LIMIT 1"));
    auto known = TRY(Statement::prepare(conn, "SELECT 1 FROM accounts WHERE id = ?1"));
    // The messages of one account that is gone, with their word and full-text rows.
    std::vector<Statement> purges;
    for (const auto& text : drop_message_rows_sql(conn, "account_id = ?1")) {
        purges.push_back(TRY(Statement::prepare(conn, text)));
    }

    // The ids as SQLite holds them (whatever their type), copied out of the row.
    std::vector<sqlite3_value*> orphans;
    // Frees the copies on every way out, early TRY returns included. It refers to the vector, so
    // ids added later are covered, and it must be declared after it.
    struct Free {
        std::vector<sqlite3_value*>& values;
        ~Free() {
            for (auto* v : values) sqlite3_value_free(v);
        }
    } free_orphans{orphans};
    Statement* at = &first;
    for (;;) {
        auto more = TRY(at->step());
        if (!more || sqlite3_column_type(at->raw(), 0) == SQLITE_NULL) break;
        // A column's value lives only until its statement is stepped or reset, and next is reset
        // below while the id is still needed, hence the copy.
        sqlite3_value* id = sqlite3_value_dup(sqlite3_column_value(at->raw(), 0));
        if (id == nullptr) return sql::db_fail("out of memory");
        known.reset();
        sqlite3_bind_value(known.raw(), 1, id);
        // No TRY here: the id is not in orphans yet, so it has to be freed by hand before
        // returning.
        auto found = known.step();
        if (!found) {
            sqlite3_value_free(id);
            return fail(found.error());
        }
        // Binding takes its own copy of the value, so a known account's id can be freed right
        // after.
        next.reset();
        sqlite3_bind_value(next.raw(), 1, id);
        if (*found) {
            sqlite3_value_free(id);
        } else {
            orphans.push_back(id);
        }
        at = &next;
    }
    // Deleting starts once the walk is over, so the seeks never run over a changing table.
    for (auto* id : orphans) {
        for (Statement& stmt : purges) {
            // SQLite rejects a bind on a statement that was stepped and not reset.
            stmt.reset();
            sqlite3_bind_value(stmt.raw(), 1, id);
            TRY(stmt.step());
        }
    }
    return {};
}

}  // namespace

Result<void> delete_account_rows(Store& store, std::string_view account_id) {
    return store.with_connection([&](Connection& conn) {
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](Connection& c) -> Result<void> {
                TRY(run_all(c, drop_message_rows_sql(c, "account_id = ?1"), account_id));
                return run_all(c, kDeleteAccountRows, account_id);
            });
    });
}

// With no accounts left, every account id counts as orphaned and its messages go.
Result<void> purge_orphan_rows(Store& store) {
    return store.with_connection([&](Connection& conn) {
        return sql::in_transaction(conn, sql::TxMode::immediate,
                                   [&](Connection& c) -> Result<void> {
                                       TRY(purge_orphan_messages(c));
                                       return run_all(c, kPurgeOrphanRows);
                                   });
    });
}

}  // namespace mail_core::store
