/*
 * Each call runs one parameterised statement on the kv table inside the store's connection
 * callback, and SQL errors come back through the Result.
 */
#include "store/kv.h"

namespace mail_core::store {

Result<std::optional<std::string>> kv_get(Store& store, std::string_view key) {
    return store.with_connection([&](sql::Connection& c) -> Result<std::optional<std::string>> {
        auto stmt = TRY(sql::prepare(c, "SELECT value FROM kv WHERE key = ?1", key));
        // No row gives an empty optional, so a key holding empty text stays distinct from an
        // absent one.
        return sql::first_row(stmt, [](sql::Statement& s) { return s.column_text(0); });
    });
}

Result<void> kv_set(Store& store, std::string_view key, std::string_view value) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        // ON CONFLICT relies on key being unique in the table; a repeated key keeps its row and
        // changes only value.
        TRY(sql::execute(c,
                         "INSERT INTO kv(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO "
                         "UPDATE SET value = excluded.value",
                         key, value));
        return {};
    });
}

Result<void> kv_delete(Store& store, std::string_view key) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        // SQLite reports success even when no row matches, so repeating the call is harmless.
        TRY(sql::execute(c, "DELETE FROM kv WHERE key = ?1", key));
        return {};
    });
}

}  // namespace mail_core::store
