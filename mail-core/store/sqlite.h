// A thin RAII layer over the SQLite C API: connection, prepared statement with
// positional binding and typed column access, and a transaction guard that rolls
// back unless committed. Every failure comes back as "本地数据库错误：{}".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "result.h"

namespace mail_core::store::sql {

// "本地数据库错误：{cause}": the text of every database failure.
std::string wrap_db_error(std::string_view cause);

// Shorthand for returning a database failure (kind `database`).
inline std::unexpected<Error> db_fail(std::string_view cause) {
    return fail(ErrorKind::database, wrap_db_error(cause));
}

// One open SQLite connection; closed when the object goes away.
class Connection {
  public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens (and with SQLITE_OPEN_CREATE in `flags`, creates) the file at `path`
    // with extended result codes on.
    static Result<Connection> open(const std::filesystem::path& path, int flags);

    // Sets SQLite's own busy handler to wait up to `millis` for a lock.
    Result<void> set_busy_timeout(int millis);

    // Runs one or more statements without parameters or results.
    Result<void> exec(std::string_view batch);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const { return sqlite3_changes64(db_); }
    bool in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }
    // Extended result code of the last failed call on this connection.
    int error_code() const { return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE; }
    std::string error_message() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }
    sqlite3* raw() const { return db_; }

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// SQL NULL for binding.
struct Null {};
inline constexpr Null null{};

// A prepared statement. Parameters are positional (?1 … ?N, numbered from 1);
// columns are numbered from 0.
class Statement {
  public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept
        : conn_(other.conn_), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    static Result<Statement> prepare(Connection& conn, std::string_view sql);

    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, std::uint32_t value) { return bind(index, std::int64_t{value}); }
    Result<void> bind(int index, int value) { return bind(index, std::int64_t{value}); }
    Result<void> bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, const std::string& value) {
        return bind(index, std::string_view(value));
    }
    Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, Null);
    template <class T>
    Result<void> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, null);
    }

    // Binds `values` to ?1, ?2, … in order.
    template <class... Ts>
    Result<void> bind_all(const Ts&... values) {
        Result<void> r;
        int index = 0;
        (void)((r = bind(++index, values), r.has_value()) && ...);
        (void)index;
        return r;
    }

    // Advances to the next row: true when a row is ready, false when done.
    Result<bool> step();
    // Steps until done (for statements without result rows).
    Result<void> run();
    // Makes the statement ready to run again; bindings stay.
    void reset();

    bool column_is_null(int col) const;
    // Typed column access; a NULL or a value of another storage class is a
    // conversion failure (no silent coercion).
    Result<std::int64_t> column_int64(int col) const;
    Result<bool> column_bool(int col) const;
    Result<std::string> column_text(int col) const;
    Result<std::optional<std::int64_t>> column_optional_int64(int col) const;
    Result<std::optional<std::string>> column_optional_text(int col) const;

    sqlite3_stmt* raw() const { return stmt_; }

  private:
    Statement(Connection& conn, sqlite3_stmt* stmt) : conn_(&conn), stmt_(stmt) {}
    Result<void> check_bind(int rc);
    std::string column_name(int col) const;
    Connection* conn_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Prepares `sql` and binds `values` to ?1 … ?N.
template <class... Ts>
Result<Statement> prepare(Connection& conn, std::string_view sql, const Ts&... values) {
    auto stmt = Statement::prepare(conn, sql);
    if (!stmt) return stmt;
    TRY(stmt->bind_all(values...));
    return stmt;
}

// Prepares, binds and runs a statement without result rows; returns the number
// of rows it changed.
template <class... Ts>
Result<std::int64_t> execute(Connection& conn, std::string_view sql, const Ts&... values) {
    auto stmt = TRY(prepare(conn, sql, values...));
    TRY(stmt.run());
    return conn.changes();
}

// How read_row reads a column into a member of type V: with the strict
// accessors of Statement (an optional member takes NULL as none), and a UID
// member the low 32 bits of the integer, as the store writes UIDs.
template <class V>
struct ColumnValue;
template <>
struct ColumnValue<std::string> {
    static Result<std::string> read(const Statement& s, int col) { return s.column_text(col); }
};
template <>
struct ColumnValue<std::int64_t> {
    static Result<std::int64_t> read(const Statement& s, int col) { return s.column_int64(col); }
};
template <>
struct ColumnValue<bool> {
    static Result<bool> read(const Statement& s, int col) { return s.column_bool(col); }
};
template <>
struct ColumnValue<std::uint32_t> {
    static Result<std::uint32_t> read(const Statement& s, int col) {
        auto v = TRY(s.column_int64(col));
        return static_cast<std::uint32_t>(v);
    }
};
template <class V>
struct ColumnValue<std::optional<V>> {
    static Result<std::optional<V>> read(const Statement& s, int col) {
        if (s.column_is_null(col)) return std::nullopt;
        auto v = TRY(ColumnValue<V>::read(s, col));
        return std::optional<V>(std::move(v));
    }
};

// An integer column as a flag: any value but 0 is true. For flags whose readers
// have always taken them so, where column_bool would refuse a 2.
inline Result<bool> column_nonzero(const Statement& s, int col) {
    auto v = TRY(s.column_int64(col));
    return v != 0;
}

// A member that read_row reads with a conversion of its own,
// `read(stmt, col) -> Result<M>`: `column_as(&Rule::enabled, column_nonzero)`.
template <class T, class M, class Read>
struct ColumnAs {
    M T::*member;
    Read read;
};
template <class T, class M, class Read>
ColumnAs<T, M, Read> column_as(M T::*member, Read read) {
    return {member, std::move(read)};
}

namespace detail {

template <class Field>
struct RowField;
template <class T, class M>
struct RowField<M T::*> {
    using Record = T;
    static Result<void> read(const Statement& s, int col, T& row, M T::*member) {
        row.*member = TRY(ColumnValue<M>::read(s, col));
        return {};
    }
};
template <class T, class M, class Read>
struct RowField<ColumnAs<T, M, Read>> {
    using Record = T;
    static Result<void> read(const Statement& s, int col, T& row,
                             const ColumnAs<T, M, Read>& field) {
        row.*field.member = TRY(field.read(s, col));
        return {};
    }
};

}  // namespace detail

// Reads the current row into a record, column 0 into the first member named,
// column 1 into the second, and so on; members not named keep their defaults:
//
//     sql::read_row(s, &UidId::uid, &UidId::id)
//
// The columns are read in order and the first that fails its conversion fails
// the row with its error, as reading them one by one would.
template <class Field, class... Fields>
auto read_row(const Statement& s, const Field& first, const Fields&... rest)
    -> Result<typename detail::RowField<Field>::Record> {
    using T = typename detail::RowField<Field>::Record;
    static_assert((std::is_same_v<T, typename detail::RowField<Fields>::Record> && ...),
                  "every member read_row fills belongs to one record");
    T row{};
    int col = 0;
    Result<void> r = detail::RowField<Field>::read(s, col, row, first);
    (void)(r.has_value() &&
           ((r = detail::RowField<Fields>::read(s, ++col, row, rest), r.has_value()) && ...));
    if (!r) return fail(std::move(r).error());
    return row;
}

// Reads every remaining row with `read(stmt) -> Result<T>`; the first failing
// row fails the whole list.
template <class F>
auto collect_rows(Statement& stmt, F read)
    -> Result<std::vector<typename std::invoke_result_t<F, Statement&>::value_type>> {
    std::vector<typename std::invoke_result_t<F, Statement&>::value_type> rows;
    for (;;) {
        auto more = TRY(stmt.step());
        if (!more) return rows;
        rows.push_back(TRY(read(stmt)));
    }
}

// Reads the first row with `read`, or none when there is no row.
template <class F>
auto first_row(Statement& stmt, F read)
    -> Result<std::optional<typename std::invoke_result_t<F, Statement&>::value_type>> {
    auto more = TRY(stmt.step());
    if (!more) return std::nullopt;
    auto row = TRY(read(stmt));
    return std::optional(std::move(row));
}

// Column 0 of every row as text (id lists).
Result<std::vector<std::string>> collect_text_column(Statement& stmt);

// How a transaction begins. Deferred takes the write lock at the first write;
// Immediate takes it at once and is the one to use when the transaction reads
// before it writes: under WAL a deferred transaction that has read can fail to
// upgrade with SQLITE_BUSY_SNAPSHOT, which the busy handler never retries.
enum class TxMode { deferred, immediate };

// A transaction that is rolled back when the guard goes away uncommitted.
class Transaction {
  public:
    static Result<Transaction> begin(Connection& conn, TxMode mode = TxMode::deferred);
    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    // Commits; on failure the transaction is rolled back and the error returned.
    Result<void> commit();
    void rollback();

  private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_;
};

// Runs `body(conn) -> Result<T>` inside one transaction: committed when it
// succeeds, rolled back when it or the commit fails.
template <class F>
auto in_transaction(Connection& conn, TxMode mode, F body) -> std::invoke_result_t<F, Connection&> {
    auto tx = TRY(Transaction::begin(conn, mode));
    auto result = body(conn);
    if (!result) return result;  // the guard rolls back
    TRY(tx.commit());
    return result;
}

// Escapes the LIKE wildcards for ESCAPE '\': "\" → "\\", "%" → "\%", "_" → "\_".
std::string escape_like(std::string_view text);

}  // namespace mail_core::store::sql
