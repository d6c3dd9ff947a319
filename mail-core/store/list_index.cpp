#include "store/list_index.h"

#include <cstring>

#include "text/case.h"
#include "text/utf8.h"

namespace mail_core::store {

namespace {

using sql::Connection;
using sql::Statement;

// The narrow columns and the texts LIKE compares, in the order read_row expects:
// one pass over the table. The recipients are read exactly as the search terms
// reach them (json_each over the array, json_extract of each element) and packed
// into one value per row by list_people().
constexpr std::string_view kRowColumns =
    "SELECT m.rowid, id, account_id, folder_id, thread_id, date, seen, flagged, pinned, "
    "has_attachments, snooze_until IS NOT NULL, deleted, uid, subject, "
    "json_extract(sum_json, '$.snippet'), json_extract(sum_json, '$.from.email'), "
    "json_extract(sum_json, '$.from.name'), "
    "(SELECT orvanta_list_people(json_extract(j.value, '$.email'), json_extract(j.value, "
    "'$.name')) FROM json_each(m.sum_json, '$.to') j), "
    "(SELECT orvanta_list_people(json_extract(j.value, '$.email'), json_extract(j.value, "
    "'$.name')) FROM json_each(m.sum_json, '$.cc') j) FROM messages m";
constexpr int kToColumn = 17;
constexpr int kCcColumn = 18;

// Beyond this many noted changes a full read is cheaper than one per row.
constexpr std::size_t kMaxNotedChanges = 4096;

}  // namespace

bool like_safe_utf8(std::string_view s) {
    return mail_core::text::is_valid_utf8_without_fffe_ffff(s);
}

namespace {

// A text as LIKE reads it: up to the first NUL, ASCII lower-cased. Clears `exact`
// for text that a byte comparison would not treat like LIKE does.
std::string like_lower(const char* text, std::size_t bytes, bool& exact) {
    if (text == nullptr) return {};
    std::string out = mail_core::text::ascii_lower(std::string_view(text, ::strnlen(text, bytes)));
    if (!like_safe_utf8(out)) exact = false;
    return out;
}

std::string like_text(const Statement& s, int col, bool& exact) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), col));
    return like_lower(text, static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), col)), exact);
}

std::string raw_text(const Statement& s, int col, bool& exact) {
    if (sqlite3_column_type(s.raw(), col) != SQLITE_TEXT) exact = false;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), col));
    if (text == nullptr) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), col)));
}

std::int64_t int_column(const Statement& s, int col, bool& exact) {
    if (sqlite3_column_type(s.raw(), col) != SQLITE_INTEGER) exact = false;
    return sqlite3_column_int64(s.raw(), col);
}

std::uint32_t intern(std::unordered_map<std::string, std::uint32_t>& keys, std::string text) {
    auto next = static_cast<std::uint32_t>(keys.size());
    return keys.try_emplace(std::move(text), next).first->second;
}

// orvanta_list_people(email, name), an aggregate: each pair as the text LIKE
// reads (cut at a NUL; NULL as empty), each text prefixed by its length, in one
// blob. Registered on the connections the index reads through, never stored.
void people_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    auto** out = static_cast<sqlite3_str**>(sqlite3_aggregate_context(ctx, sizeof(sqlite3_str*)));
    if (out == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    if (*out == nullptr) *out = sqlite3_str_new(sqlite3_context_db_handle(ctx));
    for (int i = 0; i < argc; ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        std::uint32_t bytes = 0;
        if (text != nullptr)
            bytes = static_cast<std::uint32_t>(
                ::strnlen(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[i]))));
        char length[sizeof bytes];
        std::memcpy(length, &bytes, sizeof bytes);
        sqlite3_str_append(*out, length, sizeof length);
        if (bytes > 0) sqlite3_str_append(*out, text, static_cast<int>(bytes));
    }
}

void people_final(sqlite3_context* ctx) {
    auto** out = static_cast<sqlite3_str**>(sqlite3_aggregate_context(ctx, 0));
    if (out == nullptr || *out == nullptr) return;  // no rows: NULL
    int bytes = sqlite3_str_length(*out);
    if (sqlite3_str_errcode(*out) != SQLITE_OK) {
        sqlite3_free(sqlite3_str_finish(*out));
        sqlite3_result_error_nomem(ctx);
        return;
    }
    char* data = sqlite3_str_finish(*out);
    sqlite3_result_blob(ctx, data, bytes, sqlite3_free);
}

constexpr char kFunctionsTag[] = "orvanta.list_index_functions";
char functions_marker = 1;

Result<void> ensure_functions(Connection& conn) {
    if (sqlite3_get_clientdata(conn.raw(), kFunctionsTag) != nullptr) return {};
    int rc = sqlite3_create_function_v2(conn.raw(), "orvanta_list_people", 2,
                                        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                        nullptr, nullptr, people_step, people_final, nullptr);
    if (rc != SQLITE_OK) return sql::db_fail(conn.error_message());
    sqlite3_set_clientdata(conn.raw(), kFunctionsTag, &functions_marker, nullptr);
    return {};
}

// Unpacks an orvanta_list_people blob into (email, name) pairs as LIKE reads them.
void read_people(const Statement& s, int col, std::vector<std::pair<std::string, std::string>>& out,
                 bool& exact) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(s.raw(), col));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), col));
    std::size_t at = 0;
    auto next = [&](std::string& text) {
        std::uint32_t bytes = 0;
        if (size - at < sizeof bytes) return false;
        std::memcpy(&bytes, data + at, sizeof bytes);
        at += sizeof bytes;
        if (size - at < bytes) return false;
        text = like_lower(data + at, bytes, exact);
        at += bytes;
        return true;
    };
    out.clear();
    while (data != nullptr && at < size) {
        std::string email;
        std::string name;
        if (!next(email) || !next(name)) {
            exact = false;  // not written by people_final: never expected
            return;
        }
        out.emplace_back(std::move(email), std::move(name));
    }
}

// Fills `row` from a kRowColumns row.
void read_row(const Statement& s, ListRow& row, ListIndex::Contents& c) {
    bool exact = true;
    row.rowid = sqlite3_column_int64(s.raw(), 0);
    row.id = raw_text(s, 1, exact);
    std::string account = raw_text(s, 2, exact);
    std::string folder = raw_text(s, 3, exact);
    std::string thread = raw_text(s, 4, exact);
    row.date = int_column(s, 5, exact);
    row.seen = int_column(s, 6, exact);
    row.flagged = int_column(s, 7, exact);
    row.pinned = int_column(s, 8, exact);
    row.has_attachments = int_column(s, 9, exact);
    row.snoozed = sqlite3_column_int64(s.raw(), 10) != 0;
    row.deleted = int_column(s, 11, exact);
    row.uid = int_column(s, 12, exact);
    row.subject = like_text(s, 13, exact);
    row.snippet = like_text(s, 14, exact);
    row.from_email = like_text(s, 15, exact);
    row.from_name = like_text(s, 16, exact);
    read_people(s, kToColumn, row.to, exact);
    read_people(s, kCcColumn, row.cc, exact);
    // The thread key holds both parts with the account's length, so that no two
    // pairs share one key.
    std::string pair = std::to_string(account.size()) + ":" + account + thread;
    row.account = intern(c.accounts, std::move(account));
    row.folder = intern(c.folders, std::move(folder));
    row.thread = intern(c.threads, std::move(pair));
    row.exact = exact;
    row.live = true;
}

// Whether the full-text row `rowid`, whose message_id column `s` holds at `col`,
// belongs to the messages row of the same rowid; records the answer.
void check_text_row(ListIndex::Contents& c, std::int64_t rowid, const Statement* s, int col) {
    bool keyed = true;
    if (s != nullptr) {
        keyed = false;
        auto slot = c.rowid_slot.find(rowid);
        if (slot && sqlite3_column_type(s->raw(), col) == SQLITE_TEXT) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s->raw(), col));
            std::string_view id(text,
                                static_cast<std::size_t>(sqlite3_column_bytes(s->raw(), col)));
            keyed = c.rows[*slot].id == id;
        }
    }
    if (keyed)
        c.unkeyed_text_rows.erase(rowid);
    else
        c.unkeyed_text_rows.insert(rowid);
}

void remove_slot(ListIndex::Contents& c, std::uint32_t slot) {
    ListRow& row = c.rows[slot];
    if (!row.live) return;
    if (!row.exact) --c.inexact_rows;
    c.rowid_slot.erase(row.rowid);
    row = ListRow{};
    c.free_slots.push_back(slot);
}

template <class F>
Result<void> each_row(Statement& stmt, F&& on_row) {
    for (;;) {
        auto more = stmt.step();
        if (!more) return fail(more.error());
        if (!*more) return {};
        on_row(stmt);
    }
}

}  // namespace

std::optional<std::uint32_t> ListIndex::account_key(std::string_view id) const {
    auto it = c_->accounts.find(std::string(id));
    if (it == c_->accounts.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> ListIndex::folder_key(std::string_view id) const {
    auto it = c_->folders.find(std::string(id));
    if (it == c_->folders.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> ListIndex::slot_of(std::int64_t rowid) const {
    return c_->rowid_slot.find(rowid);
}

void ListIndex::note_change(std::int64_t rowid) {
    if (stale_) return;
    if (changed_.size() >= kMaxNotedChanges) {
        stale_ = true;
        changed_.clear();
        return;
    }
    changed_.insert(rowid);
}

Result<std::int64_t> ListIndex::data_version(Connection& conn) {
    auto stmt = Statement::prepare(conn, "PRAGMA data_version");
    if (!stmt) return fail(stmt.error());
    auto version = sql::first_row(*stmt, [](Statement& s) { return s.column_int64(0); });
    if (!version) return fail(version.error());
    return version->value_or(-1);
}

void ListIndex::begin_full_read(std::int64_t version) {
    // A read already awaited stays valid while no other connection has written:
    // the changes noted since it began cover everything it may have missed.
    if (awaiting_ && !stale_ && version == awaited_version_) return;
    awaiting_ = true;
    ++ticket_;
    awaited_version_ = version;
    changed_.clear();
    stale_ = false;  // note changes from here on
    built_ = false;
}

Result<bool> ListIndex::refresh(Connection& conn, bool read_all_here) {
    auto now = data_version(conn);
    if (!now) return fail(now.error());
    if (built_ && !stale_ && *now == data_version_) {
        if (changed_.empty()) return true;
        std::vector<std::int64_t> rowids(changed_.begin(), changed_.end());
        changed_.clear();
        if (auto r = reread(conn, rowids); !r) {
            built_ = false;
            failed_ = true;
            return fail(r.error());
        }
        return true;
    }
    // A read that failed is not tried again until the file or the rows change:
    // the caller runs the plain statements meanwhile.
    if (failed_ && !stale_ && changed_.empty() && *now == data_version_)
        return sql::db_fail("the list index could not be read");
    if (!read_all_here) {
        begin_full_read(*now);
        return false;
    }
    built_ = false;
    awaiting_ = false;  // a read in flight elsewhere is not installed
    data_version_ = *now;
    changed_.clear();
    stale_ = false;
    failed_ = true;
    auto contents = read_all(conn);
    if (!contents) return fail(contents.error());
    c_ = std::move(*contents);
    failed_ = false;
    built_ = true;
    return true;
}

Result<bool> ListIndex::install(Connection& conn, std::uint64_t ticket,
                                std::unique_ptr<Contents>& contents) {
    auto now = data_version(conn);
    if (!now) return fail(now.error());
    if (!awaiting_ || ticket != ticket_ || stale_ || *now != awaited_version_) return false;
    std::swap(c_, contents);
    awaiting_ = false;
    built_ = true;
    failed_ = false;
    data_version_ = *now;
    // The changes noted since the read began are re-read now.
    return refresh(conn, false);
}

Result<std::unique_ptr<ListIndex::Contents>> ListIndex::read_all(Connection& conn) {
    if (auto r = ensure_functions(conn); !r) return fail(r.error());
    auto body = [](Connection& db) -> Result<std::unique_ptr<Contents>> {
        auto c = std::make_unique<Contents>();
        auto count = Statement::prepare(db, "SELECT count(*) FROM messages");
        if (!count) return fail(count.error());
        auto rows_now = sql::first_row(*count, [](Statement& s) { return s.column_int64(0); });
        if (!rows_now) return fail(rows_now.error());
        c->rows.reserve(static_cast<std::size_t>(rows_now->value_or(0)));
        auto stmt = Statement::prepare(db, kRowColumns);
        if (!stmt) return fail(stmt.error());
        auto rows = each_row(*stmt, [&](Statement& s) {
            ListRow& row = c->rows.emplace_back();
            read_row(s, row, *c);
            if (!row.exact) ++c->inexact_rows;
            c->rowid_slot.insert(row.rowid, static_cast<std::uint32_t>(c->rows.size() - 1));
        });
        if (!rows) return fail(rows.error());
        auto text = Statement::prepare(db, "SELECT rowid, message_id FROM fts");
        if (!text) return fail(text.error());
        auto checked = each_row(*text, [&](Statement& s) {
            check_text_row(*c, sqlite3_column_int64(s.raw(), 0), &s, 1);
        });
        if (!checked) return fail(checked.error());
        return c;
    };
    if (conn.in_transaction()) return body(conn);
    return sql::in_transaction(conn, sql::TxMode::deferred, body);
}

Result<void> ListIndex::reread(Connection& conn, const std::vector<std::int64_t>& rowids) {
    if (auto r = ensure_functions(conn); !r) return r;
    auto stmt = Statement::prepare(conn, std::string(kRowColumns) + " WHERE m.rowid = ?1");
    if (!stmt) return fail(stmt.error());
    auto text = Statement::prepare(conn, "SELECT message_id FROM fts WHERE rowid = ?1");
    if (!text) return fail(text.error());
    Contents& c = *c_;
    for (std::int64_t rowid : rowids) {
        if (auto slot = slot_of(rowid)) remove_slot(c, *slot);
        stmt->reset();
        if (auto b = stmt->bind(1, rowid); !b) return b;
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (*more) {
            std::uint32_t slot = 0;
            if (c.free_slots.empty()) {
                slot = static_cast<std::uint32_t>(c.rows.size());
                c.rows.emplace_back();
            } else {
                slot = c.free_slots.back();
                c.free_slots.pop_back();
            }
            ListRow& row = c.rows[slot];
            read_row(*stmt, row, c);
            if (!row.exact) ++c.inexact_rows;
            c.rowid_slot.insert(rowid, slot);
        }
        text->reset();
        if (auto b = text->bind(1, rowid); !b) return b;
        auto found = text->step();
        if (!found) return fail(found.error());
        check_text_row(c, rowid, *found ? &*text : nullptr, 0);
    }
    return {};
}

std::size_t ListIndex::memory_bytes() const {
    auto text = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    const Contents& c = *c_;
    std::size_t bytes = c.rows.capacity() * sizeof(ListRow);
    for (const auto& row : c.rows) {
        bytes += text(row.id) + text(row.subject) + text(row.snippet) + text(row.from_email) +
                 text(row.from_name);
        for (const auto* list : {&row.to, &row.cc}) {
            bytes += list->capacity() * sizeof(list->front());
            for (const auto& [email, name] : *list) bytes += text(email) + text(name);
        }
    }
    // Hash tables: a node and a bucket per entry, roughly.
    bytes += c.rowid_slot.memory_bytes() + c.unkeyed_text_rows.size() * 40;
    for (const auto* keys : {&c.accounts, &c.folders, &c.threads})
        for (const auto& [key, value] : *keys) bytes += 48 + text(key);
    return bytes;
}

Result<std::unique_ptr<ListIndex::Contents>> ListReader::read_all() {
    if (!conn_) {
        auto conn = Connection::open(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        if (!conn) return fail(conn.error());
        if (auto r = conn->set_busy_timeout(busy_timeout_ms_); !r) return fail(r.error());
        // No memory map: SQLite drops a connection's map whenever another one has
        // committed, so each full read would fault every page in again; one pass of
        // plain reads costs less.
        if (auto r = conn->exec("PRAGMA mmap_size = 0; PRAGMA cache_size = -8192;"); !r)
            return fail(r.error());
        conn_ = std::move(*conn);
    }
    auto contents = ListIndex::read_all(*conn_);
    if (!contents) conn_.reset();  // opened afresh next time
    return contents;
}

namespace {

void on_update(void* context, int /*op*/, const char* db, const char* table, sqlite3_int64 rowid) {
    if (std::strcmp(db, "main") != 0) return;
    if (std::strcmp(table, "messages") != 0 && std::strcmp(table, "fts_content") != 0) return;
    static_cast<ListIndex*>(context)->note_change(rowid);
}

}  // namespace

void watch_messages(Connection& conn, ListIndex& index) {
    sqlite3_update_hook(conn.raw(), on_update, &index);
}

}  // namespace mail_core::store
