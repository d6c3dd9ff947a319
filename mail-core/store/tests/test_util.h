// Helpers of the store tests: the temporary data directory of the fixture and raw
// access to a mail.db file beside the Store under test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixture/temp_dir.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace mail_core::store::testing {

using orvanta::testing::TempDir;

// A second connection to the database, as the other program would have it.
inline sql::Connection raw_connection(const std::filesystem::path& dir) {
    auto conn =
        sql::Connection::open(dir / kDatabaseFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!conn) throw std::runtime_error(conn.error().text);
    return std::move(*conn);
}

inline void exec_or_throw(sql::Connection& conn, const std::string& sql) {
    if (auto r = conn.exec(sql); !r) throw std::runtime_error(r.error().text + " in " + sql);
}

// Runs `sql` on the store's own connection.
inline void store_exec(Store& store, const std::string& sql) {
    store.with_connection([&](sql::Connection& conn) { exec_or_throw(conn, sql); });
}

inline std::int64_t store_count(Store& store, const std::string& sql) {
    return store.with_connection([&](sql::Connection& conn) -> std::int64_t {
        auto stmt = sql::prepare(conn, sql);
        if (!stmt) throw std::runtime_error(stmt.error().text);
        auto row = sql::first_row(*stmt, [](sql::Statement& s) { return s.column_int64(0); });
        if (!row || !*row) throw std::runtime_error("no count");
        return **row;
    });
}

// Opens a store with a short busy timeout, failing the test on error.
inline std::unique_ptr<Store> open_or_die(const std::filesystem::path& dir) {
    auto store = open_store(dir, StoreTimings{std::chrono::milliseconds(200)});
    if (!store) throw std::runtime_error(store.error().text);
    return std::move(*store);
}

}  // namespace mail_core::store::testing
