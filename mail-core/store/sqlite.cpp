/*
 * Wraps SQLite handles in move-only owners and turns its result codes into Result errors. A
 * Connection opens the database, Statements prepared on it are bound, stepped and read, and a
 * Transaction brackets such work with BEGIN and COMMIT or ROLLBACK. Statements and transactions
 * keep a pointer to their Connection object, so it must outlive their use and stay at the same
 * address.
 */
#include "store/sqlite.h"

#include <fmt/format.h>

namespace mail_core::store::sql {

std::string wrap_db_error(std::string_view cause) {
    return fmt::format("本地数据库错误：{}", cause);
}

// --- Connection -------------------------------------------------------------

Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this test a self-move would close the handle and then store it again.
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    Connection conn(db);  // closes the handle on every path, failed opens included
    if (rc != SQLITE_OK) {
        // SQLite leaves the handle null when it cannot allocate one; the text then comes from the
        // result code alone.
        return db_fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
    sqlite3_extended_result_codes(db, 1);
    return conn;
}

Result<void> Connection::set_busy_timeout(int millis) {
    if (sqlite3_busy_timeout(db_, millis) != SQLITE_OK) return db_fail(error_message());
    return {};
}

Result<void> Connection::exec(std::string_view batch) {
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise. When a statement
    // fails, the ones before it in the batch have already run, and outside a transaction their
    // changes stay.
    std::string text(batch);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message belongs to SQLite's allocator, so it is copied before being freed.
        std::string cause = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return db_fail(cause);
    }
    return {};
}

// --- Statement --------------------------------------------------------------

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        conn_ = other.conn_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Result<Statement> Statement::prepare(Connection& conn, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(conn.raw(), sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return db_fail(conn.error_message());
    Statement result(conn, stmt);
    // Text that is blank or holds only a comment prepares without an error but yields no
    // statement.
    if (!stmt) return db_fail("empty statement");
    // One statement per Statement: trailing SQL would silently be ignored.
    for (; tail && tail < sql.data() + sql.size(); ++tail) {
        // "SELECT 1; " passes, while "SELECT 1; SELECT 2" fails at the second S. A comment after
        // the semicolon is refused too.
        if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';') {
            return db_fail("more than one statement in one prepare");
        }
    }
    return result;
}

// SQLite refuses to bind on a statement that has been stepped and not reset, so a reused statement
// needs reset() before its new values.
Result<void> Statement::check_bind(int rc) {
    if (rc != SQLITE_OK) return db_fail(conn_->error_message());
    return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go
    // away before the statement runs.
    return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                          SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, Null) {
    return check_bind(sqlite3_bind_null(stmt_, index));
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is copied before the reset, as later calls on the connection can replace it. The
    // reset ends the failed execution, leaving the statement free to be bound again.
    std::string cause = conn_->error_message();
    sqlite3_reset(stmt_);
    return db_fail(cause);
}

Result<void> Statement::run() {
    for (;;) {
        auto more = TRY(step());
        if (!more) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
}

// Gives "2 (subject)" for a named column, or just "2" when SQLite returns no name.
std::string Statement::column_name(int col) const {
    const char* name = sqlite3_column_name(stmt_, col);
    return name ? fmt::format("{} ({})", col, name) : std::to_string(col);
}

bool Statement::column_is_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

namespace {
const char* storage_class(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "an integer";
        case SQLITE_FLOAT:
            return "a real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_BLOB:
            return "a blob";
        default:
            return "NULL";
    }
}
}  // namespace

Result<std::int64_t> Statement::column_int64(int col) const {
    int type = sqlite3_column_type(stmt_, col);
    // The type is checked before the value is fetched, because SQLite's accessors convert
    // silently: a text "12" would read as 12. A real such as 3.0 is refused as well.
    if (type != SQLITE_INTEGER) {
        return db_fail(fmt::format("column {}: expected an integer, found {}", column_name(col),
                                   storage_class(type)));
    }
    return sqlite3_column_int64(stmt_, col);
}

Result<bool> Statement::column_bool(int col) const {
    auto v = TRY(column_int64(col));
    if (v != 0 && v != 1) {
        return db_fail(fmt::format("column {}: expected 0 or 1, found {}", column_name(col), v));
    }
    return v == 1;
}

Result<std::string> Statement::column_text(int col) const {
    int type = sqlite3_column_type(stmt_, col);
    if (type != SQLITE_TEXT) {
        return db_fail(fmt::format("column {}: expected text, found {}", column_name(col),
                                   storage_class(type)));
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!text) return db_fail(conn_->error_message());  // out of memory
    // The byte count is taken after the text call, so it is the UTF-8 length, and text with an
    // embedded NUL is kept whole.
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int col) const {
    if (column_is_null(col)) return std::nullopt;
    auto v = TRY(column_int64(col));
    return std::optional(v);
}

Result<std::optional<std::string>> Statement::column_optional_text(int col) const {
    if (column_is_null(col)) return std::nullopt;
    auto v = TRY(column_text(col));
    return std::optional(std::move(v));
}

Result<std::vector<std::string>> collect_text_column(Statement& stmt) {
    return collect_rows(stmt, [](Statement& s) { return s.column_text(0); });
}

// --- Transaction ------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn, TxMode mode) {
    // The guard is made only once BEGIN has succeeded. A BEGIN refused because a transaction is
    // already open therefore leaves that outer one untouched.
    TRY(conn.exec(mode == TxMode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
    return Transaction(conn);
}

Transaction::~Transaction() {
    rollback();
}

Result<void> Transaction::commit() {
    if (!conn_) return db_fail("transaction already finished");
    auto r = conn_->exec("COMMIT");
    if (!r) {
        // A COMMIT that fails, for instance on a busy database, can leave the transaction open, so
        // it is ended here.
        rollback();
        return r;
    }
    conn_ = nullptr;
    return {};
}

void Transaction::rollback() {
    if (!conn_) return;
    // A failed statement may already have ended the transaction (SQLITE_FULL and
    // the like); ROLLBACK is only issued while one is open.
    if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
    // Clearing the pointer makes further calls do nothing, including the destructor's after an
    // explicit rollback.
    conn_ = nullptr;
}

std::string escape_like(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The escape character is itself escaped, or a backslash in the text would act on the
        // character after it. Going byte by byte is enough for UTF-8, whose multi-byte characters
        // contain no ASCII bytes.
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace mail_core::store::sql
