#include "store/list_index.h"

#include <cstring>

namespace mail_core::store {

namespace {

using sql::Connection;
using sql::Statement;

// The narrow columns and the texts LIKE compares, in the order read_row expects.
constexpr std::string_view kRowColumns =
    "SELECT rowid, id, account_id, folder_id, thread_id, date, seen, flagged, pinned, "
    "has_attachments, snooze_until IS NOT NULL, deleted, uid, subject, "
    "json_extract(sum_json, '$.snippet'), json_extract(sum_json, '$.from.email'), "
    "json_extract(sum_json, '$.from.name') FROM messages";
// The recipients exactly as the search terms reach them: json_each over the
// array and json_extract of each element.
constexpr std::string_view kToColumns =
    "SELECT m.rowid, json_extract(j.value, '$.email'), json_extract(j.value, '$.name') FROM "
    "messages m, json_each(m.sum_json, '$.to') j";
constexpr std::string_view kCcColumns =
    "SELECT m.rowid, json_extract(j.value, '$.email'), json_extract(j.value, '$.name') FROM "
    "messages m, json_each(m.sum_json, '$.cc') j";

// Beyond this many noted changes a full read is cheaper than one per row.
constexpr std::size_t kMaxNotedChanges = 4096;

}  // namespace

bool like_safe_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return false;
        i += len;
    }
    return true;
}

namespace {

// A column as LIKE reads it: text up to the first NUL, ASCII lower-cased. Clears
// `exact` for text that a byte comparison would not treat like LIKE does.
std::string like_text(const Statement& s, int col, bool& exact) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), col));
    if (text == nullptr) return {};
    std::string out(text,
                    ::strnlen(text, static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), col))));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!like_safe_utf8(out)) exact = false;
    return out;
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

Result<Statement> prepare_rows(Connection& conn, std::string_view columns, const char* rowid_col,
                               bool one_row) {
    std::string text(columns);
    if (one_row) text += std::string(" WHERE ") + rowid_col + " = ?1";
    return Statement::prepare(conn, text);
}

}  // namespace

std::optional<std::uint32_t> ListIndex::account_key(std::string_view id) const {
    auto it = accounts_.find(std::string(id));
    if (it == accounts_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> ListIndex::folder_key(std::string_view id) const {
    auto it = folders_.find(std::string(id));
    if (it == folders_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> ListIndex::slot_of(std::int64_t rowid) const {
    auto it = rowid_slot_.find(rowid);
    if (it == rowid_slot_.end()) return std::nullopt;
    return it->second;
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

void ListIndex::remove_slot(std::uint32_t slot) {
    ListRow& row = rows_[slot];
    if (!row.live) return;
    if (!row.exact) --inexact_rows_;
    rowid_slot_.erase(row.rowid);
    row = ListRow{};
    free_slots_.push_back(slot);
}

Result<void> ListIndex::refresh(Connection& conn) {
    auto version_stmt = Statement::prepare(conn, "PRAGMA data_version");
    if (!version_stmt) return fail(version_stmt.error());
    auto version = sql::first_row(*version_stmt, [](Statement& s) { return s.column_int64(0); });
    if (!version) return fail(version.error());
    const std::int64_t now = version->value_or(-1);
    // A read that failed is not tried again until the file or the rows change:
    // the caller runs the plain statements meanwhile.
    if (failed_ && !stale_ && changed_.empty() && now == data_version_)
        return sql::db_fail("the list index could not be read");
    if (!built_ || stale_ || now != data_version_) {
        built_ = false;
        data_version_ = now;
        failed_ = true;
        if (auto r = rebuild(conn); !r) return r;
        failed_ = false;
        built_ = true;
        return {};
    }
    if (changed_.empty()) return {};
    std::vector<std::int64_t> rowids(changed_.begin(), changed_.end());
    changed_.clear();
    if (auto r = reread(conn, rowids); !r) {
        built_ = false;
        failed_ = true;
        return r;
    }
    return {};
}

namespace {

// Fills the columns of `row` from a kRowColumns row.
void read_row(const Statement& s, ListRow& row,
              std::unordered_map<std::string, std::uint32_t>& accounts,
              std::unordered_map<std::string, std::uint32_t>& folders,
              std::unordered_map<std::string, std::uint32_t>& threads) {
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
    // The thread key holds both parts with the account's length, so that no two
    // pairs share one key.
    std::string pair = std::to_string(account.size()) + ":" + account + thread;
    row.account = intern(accounts, std::move(account));
    row.folder = intern(folders, std::move(folder));
    row.thread = intern(threads, std::move(pair));
    row.exact = exact;
    row.live = true;
}

}  // namespace

Result<void> ListIndex::rebuild(Connection& conn) {
    rows_.clear();
    free_slots_.clear();
    rowid_slot_.clear();
    accounts_.clear();
    folders_.clear();
    threads_.clear();
    changed_.clear();
    inexact_rows_ = 0;
    stale_ = false;

    auto stmt = prepare_rows(conn, kRowColumns, "rowid", false);
    if (!stmt) return fail(stmt.error());
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        ListRow& row = rows_.emplace_back();
        read_row(*stmt, row, accounts_, folders_, threads_);
        if (!row.exact) ++inexact_rows_;
        rowid_slot_.emplace(row.rowid, static_cast<std::uint32_t>(rows_.size() - 1));
    }
    for (auto [columns, cc] : {std::pair{kToColumns, false}, std::pair{kCcColumns, true}}) {
        auto people = prepare_rows(conn, columns, "m.rowid", false);
        if (!people) return fail(people.error());
        for (;;) {
            auto more = people->step();
            if (!more) return fail(more.error());
            if (!*more) break;
            auto slot = slot_of(sqlite3_column_int64(people->raw(), 0));
            if (!slot) continue;
            ListRow& row = rows_[*slot];
            bool exact = true;
            std::string email = like_text(*people, 1, exact);
            std::string name = like_text(*people, 2, exact);
            (cc ? row.cc : row.to).emplace_back(std::move(email), std::move(name));
            if (!exact && row.exact) {
                row.exact = false;
                ++inexact_rows_;
            }
        }
    }
    return {};
}

Result<void> ListIndex::reread(Connection& conn, const std::vector<std::int64_t>& rowids) {
    auto stmt = prepare_rows(conn, kRowColumns, "rowid", true);
    if (!stmt) return fail(stmt.error());
    auto to = prepare_rows(conn, kToColumns, "m.rowid", true);
    if (!to) return fail(to.error());
    auto cc = prepare_rows(conn, kCcColumns, "m.rowid", true);
    if (!cc) return fail(cc.error());
    for (std::int64_t rowid : rowids) {
        if (auto slot = slot_of(rowid)) remove_slot(*slot);
        stmt->reset();
        if (auto b = stmt->bind(1, rowid); !b) return b;
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) continue;  // the row is gone
        std::uint32_t slot = 0;
        if (free_slots_.empty()) {
            slot = static_cast<std::uint32_t>(rows_.size());
            rows_.emplace_back();
        } else {
            slot = free_slots_.back();
            free_slots_.pop_back();
        }
        ListRow& row = rows_[slot];
        read_row(*stmt, row, accounts_, folders_, threads_);
        for (auto [people, list] : {std::pair{&*to, &row.to}, std::pair{&*cc, &row.cc}}) {
            people->reset();
            if (auto b = people->bind(1, rowid); !b) return b;
            for (;;) {
                auto step = people->step();
                if (!step) return fail(step.error());
                if (!*step) break;
                bool exact = true;
                std::string email = like_text(*people, 1, exact);
                std::string name = like_text(*people, 2, exact);
                list->emplace_back(std::move(email), std::move(name));
                if (!exact) row.exact = false;
            }
        }
        if (!row.exact) ++inexact_rows_;
        rowid_slot_.emplace(rowid, slot);
    }
    return {};
}

std::size_t ListIndex::memory_bytes() const {
    auto text = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    std::size_t bytes = rows_.capacity() * sizeof(ListRow);
    for (const auto& row : rows_) {
        bytes += text(row.id) + text(row.subject) + text(row.snippet) + text(row.from_email) +
                 text(row.from_name);
        for (const auto* list : {&row.to, &row.cc}) {
            bytes += list->capacity() * sizeof(list->front());
            for (const auto& [email, name] : *list) bytes += text(email) + text(name);
        }
    }
    // Hash tables: a node and a bucket per entry, roughly.
    bytes += rowid_slot_.size() * 40;
    for (const auto* keys : {&accounts_, &folders_, &threads_})
        for (const auto& [key, value] : *keys) bytes += 48 + text(key);
    return bytes;
}

namespace {

void on_update(void* context, int /*op*/, const char* db, const char* table, sqlite3_int64 rowid) {
    if (std::strcmp(db, "main") != 0 || std::strcmp(table, "messages") != 0) return;
    static_cast<ListIndex*>(context)->note_change(rowid);
}

}  // namespace

void watch_messages(Connection& conn, ListIndex& index) {
    sqlite3_update_hook(conn.raw(), on_update, &index);
}

}  // namespace mail_core::store
