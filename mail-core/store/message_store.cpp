#include "store/message_store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
#include <unordered_map>

#include "model/message.h"
#include "store/account_sql.h"
#include "store/contacts.h"
#include "store/record_text.h"
#include "store/search_words.h"

namespace mail_core::store {

using sql::Connection;
using sql::Statement;

namespace {

// Full-text rows are keyed by the rowid of their messages row, so that replacing
// or deleting one is a b-tree lookup instead of a scan of the UNINDEXED
// message_id column (which made storing n messages cost O(n²)). Rows written by
// earlier versions carry rowids of their own; the first write of a connection
// checks the whole table once and rekeys it when any row is off.
constexpr char kFtsKeyedTag[] = "orvanta.fts_rowid_keyed";
char fts_keyed_marker = 1;

Result<void> rekey_fts(Connection& conn) {
    // When a message has several rows (an old replace that left one behind), the
    // newest one wins: rows are copied in rowid order and later ones replace.
    for (const char* text : {
             "CREATE TEMP TABLE IF NOT EXISTS fts_rekey(r INTEGER PRIMARY KEY, message_id TEXT, "
             "subject TEXT, body TEXT)",
             "DELETE FROM temp.fts_rekey",
             "INSERT OR REPLACE INTO temp.fts_rekey(r, message_id, subject, body) "
             "SELECT m.rowid, f.message_id, f.subject, f.body FROM fts f JOIN messages m ON m.id = "
             "f.message_id ORDER BY f.rowid",
             "DELETE FROM fts",
             "INSERT INTO fts(rowid, message_id, subject, body) "
             "SELECT r, message_id, subject, body FROM temp.fts_rekey",
             "DROP TABLE temp.fts_rekey",
         }) {
        TRY(sql::execute(conn, text));
    }
    // The word index follows the full-text rows to their new rowids.
    if (!has_search_words(conn)) return {};
    return fill_search_words(conn);
}

Result<bool> fts_has_foreign_keys(Connection& conn) {
    auto stmt =
        TRY(sql::prepare(conn,
                         "SELECT EXISTS(SELECT 1 FROM fts f LEFT JOIN messages m ON m.rowid = "
                         "f.rowid WHERE m.id IS NOT f.message_id)"));
    auto row = TRY(sql::first_row(stmt, [](Statement& s) { return s.column_bool(0); }));
    return row.value_or(false);
}

Result<void> ensure_fts_keyed(Connection& conn) {
    if (sqlite3_get_clientdata(conn.raw(), kFtsKeyedTag) != nullptr) return {};
    auto off = TRY(fts_has_foreign_keys(conn));
    if (off) {
        // IMMEDIATE: the rekey reads the table before it rewrites it, and the
        // other program may be writing too.
        TRY(sql::in_transaction(conn, sql::TxMode::immediate, [](Connection& c) -> Result<void> {
            auto still_off = TRY(fts_has_foreign_keys(c));
            if (!still_off) return {};
            return rekey_fts(c);
        }));
    }
    sqlite3_set_clientdata(conn.raw(), kFtsKeyedTag, &fts_keyed_marker, nullptr);
    return {};
}

// Whether a summary is one the search's address terms would read otherwise than
// the address dictionary holds (see the schema's search_odd_summary), over the
// summary text `s`.
#define ODD_SUMMARY(s)                                            \
    "CASE WHEN json_valid(" s ") THEN (COALESCE(json_type(" s     \
    ", '$.to'), 'array') <> "                                     \
    "'array' OR COALESCE(json_type(" s                            \
    ", '$.cc'), 'array') <> 'array' OR EXISTS (SELECT 1 "         \
    "FROM json_each(" s                                           \
    ", '$.to') WHERE type <> 'object') OR EXISTS (SELECT 1 FROM " \
    "json_each(" s ", '$.cc') WHERE type <> 'object')) ELSE 1 END"

// The statements that bring the search's tables up to date for the rows listed
// in search_stale, which another program wrote by the plain statements: it
// deletes a message's full-text rows by message id and inserts the new one
// without a rowid, which FTS5 places after the table's last row. So every row
// the other program added lies above the last messages row it did not touch
// (whose full-text row was in place all along) or at a listed rowid: those rows
// move to their messages' rowids (the newest row of a message wins, as a rekey
// does), the rest of them (of messages deleted since) go. The address links of
// the listed rows are made again from their summaries as the schema's step that
// created the dictionary made them; their word rows follow from the full-text
// rows (repair_search_tables).
constexpr const char* kRepairSql[] = {
    "CREATE TEMP TABLE IF NOT EXISTS search_repair_fts(r INTEGER PRIMARY KEY, message_id, "
    "subject, body)",
    "DELETE FROM temp.search_repair_fts",
    "CREATE TEMP TABLE IF NOT EXISTS search_repair_people(message, part, v)",
    "DELETE FROM temp.search_repair_people",
    // Two statements, each a lookup by rowid (FTS5 answers no OR of them); the
    // rows above the untouched ones are the newer.
    "INSERT OR REPLACE INTO temp.search_repair_fts(r, message_id, subject, body) "
    "SELECT m.rowid, f.message_id, f.subject, f.body FROM fts f JOIN messages m ON m.id = "
    "f.message_id WHERE f.rowid IN (SELECT message FROM search_stale WHERE message <= ?1) "
    "ORDER BY f.rowid",
    "INSERT OR REPLACE INTO temp.search_repair_fts(r, message_id, subject, body) "
    "SELECT m.rowid, f.message_id, f.subject, f.body FROM fts f JOIN messages m ON m.id = "
    "f.message_id WHERE f.rowid > ?1 ORDER BY f.rowid",
    "DELETE FROM fts WHERE rowid > ?1",
    "DELETE FROM fts WHERE rowid IN (SELECT message FROM search_stale)",
    "INSERT INTO fts(rowid, message_id, subject, body) SELECT r, message_id, subject, body FROM "
    "temp.search_repair_fts",
    "DELETE FROM search_message_address WHERE message IN (SELECT message FROM search_stale)",
    "DELETE FROM search_odd_summary WHERE message IN (SELECT message FROM search_stale)",
    "INSERT INTO search_odd_summary(message) SELECT rowid FROM messages WHERE rowid IN (SELECT "
    "message FROM search_stale) AND " ODD_SUMMARY("sum_json"),
    "INSERT INTO temp.search_repair_people(message, part, v) SELECT message, part, v FROM ("
    "WITH m(rowid, s) AS (SELECT rowid, CASE WHEN " ODD_SUMMARY("sum_json") " THEN '{}' ELSE "
    "sum_json END FROM messages WHERE rowid IN (SELECT message FROM search_stale)) "
    "SELECT m.rowid AS message, 1 AS part, json_extract(m.s, '$.from.email') AS v FROM m "
    "UNION ALL SELECT m.rowid, 2, json_extract(m.s, '$.from.name') FROM m "
    "UNION ALL SELECT m.rowid, 3, json_extract(j.value, '$.email') FROM m, json_each(m.s, '$.to') j "
    "UNION ALL SELECT m.rowid, 4, json_extract(j.value, '$.name') FROM m, json_each(m.s, '$.to') j "
    "UNION ALL SELECT m.rowid, 5, json_extract(j.value, '$.email') FROM m, json_each(m.s, '$.cc') j "
    "UNION ALL SELECT m.rowid, 6, json_extract(j.value, '$.name') FROM m, json_each(m.s, '$.cc') j"
    ") WHERE v IS NOT NULL",
    "INSERT INTO search_address(value) SELECT DISTINCT p.v FROM temp.search_repair_people p "
    "WHERE NOT EXISTS (SELECT 1 FROM search_address a WHERE a.value = p.v)",
    "INSERT OR IGNORE INTO search_message_address(address_id, part, message) SELECT a.id, "
    "p.part, p.message FROM temp.search_repair_people p JOIN search_address a ON a.value = p.v",
};
#undef ODD_SUMMARY

// Brings the search's tables up to date for the rows another program wrote (see
// kRepairSql), inside the caller's write transaction, and empties the list. Every
// message writer runs it first, so that its own rows join tables that are whole
// again. Nothing to do, the common case, costs one lookup; a file without the
// list (used as it is while another program migrates it) has nothing to repair.
Result<void> repair_search_tables(Connection& conn) {
    auto any = Statement::prepare(conn, "SELECT EXISTS (SELECT 1 FROM search_stale)");
    if (!any) return {};
    auto listed = TRY(sql::first_row(*any, [](Statement& s) { return s.column_bool(0); }));
    if (!listed.value_or(false)) return {};
    any->reset();

    // The last messages row the other program did not touch.
    auto kept =
        TRY(sql::prepare(conn,
                         "SELECT rowid FROM messages WHERE rowid NOT IN (SELECT message FROM "
                         "search_stale) ORDER BY rowid DESC LIMIT 1"));
    auto last = TRY(sql::first_row(kept, [](Statement& s) { return s.column_int64(0); }));
    const std::int64_t untouched = last.value_or(0);
    for (const char* text : kRepairSql) {
        const bool bound = std::string_view(text).find("?1") != std::string_view::npos;
        TRY(bound ? sql::execute(conn, text, untouched) : sql::execute(conn, text));
    }

    // The word rows of the listed rows, from their full-text rows.
    auto words = TRY(SearchWordWriter::prepare(conn));
    auto rows = TRY(Statement::prepare(
        conn,
        "SELECT s.message, f.subject, f.body FROM search_stale s LEFT JOIN messages m ON m.rowid "
        "= s.message LEFT JOIN fts f ON f.rowid = m.rowid AND f.message_id = m.id"));
    for (;;) {
        auto more = TRY(rows.step());
        if (!more) break;
        sqlite3_stmt* raw = rows.raw();
        const std::int64_t rowid = sqlite3_column_int64(raw, 0);
        if (sqlite3_column_type(raw, 1) == SQLITE_NULL) {
            TRY(words.drop(rowid));
            continue;
        }
        auto text = [&](int col) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
            return std::string_view(p ? p : "",
                                    static_cast<std::size_t>(sqlite3_column_bytes(raw, col)));
        };
        TRY(words.write(rowid, search_word_text(text(1), text(2))));
    }
    for (const char* text : {"DELETE FROM temp.search_repair_fts",
                             "DELETE FROM temp.search_repair_people", "DELETE FROM search_stale"}) {
        TRY(sql::execute(conn, text));
    }
    return {};
}

model::FolderRole role_from_text(const std::optional<std::string>& text) {
    if (text) {
        for (const auto& [role, name] : model::json::JsonEnum<model::FolderRole>::names) {
            if (name == *text) return role;
        }
    }
    return model::FolderRole::other;
}

}  // namespace

// --- BodyFetchFailures --------------------------------------------------------

BodyFetchFailures& BodyFetchFailures::process_wide() {
    static BodyFetchFailures set;
    return set;
}

void BodyFetchFailures::add(std::string message_id) {
    std::lock_guard lock(mutex_);
    ids_.insert(std::move(message_id));
}

std::unordered_set<std::string> BodyFetchFailures::snapshot() const {
    std::lock_guard lock(mutex_);
    return ids_;
}

// --- Writes -------------------------------------------------------------------

namespace {

// A new messages row. Run alone it is a single-row INSERT, which SQLite runs
// without a statement journal: its constraint checks all come before its first
// write, so a failing one has changed nothing.
constexpr std::string_view kInsertMessageSql =
    "INSERT INTO messages(id, account_id, folder_id, uid, thread_id, date, subject, seen, flagged, "
    "answered, pinned, has_attachments, snooze_until, deleted, sum_json, extra_json, body_raw)\n"
    "  VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,0,?14,?15,?16)";

// The same INSERT, rewriting a stored row instead.
constexpr std::string_view kUpsertMessageTail =
    "\n  ON CONFLICT(id) DO UPDATE SET thread_id=excluded.thread_id, date=excluded.date, "
    "subject=excluded.subject, seen=excluded.seen, flagged=excluded.flagged, "
    "answered=excluded.answered, pinned=excluded.pinned, "
    "has_attachments=excluded.has_attachments, snooze_until=excluded.snooze_until, deleted=0, "
    "sum_json=excluded.sum_json, extra_json=excluded.extra_json, body_raw=excluded.body_raw\n"
    "  RETURNING rowid";

// A message with its JSON columns, encoded before the store's lock is taken.
struct EncodedMessage {
    const model::StoredMessage* message = nullptr;
    std::string sum_json;
    std::string extra_json;
    // Its row of the search's word index (see search_word_text).
    std::optional<std::string> words;
};

// A message without plain text has an empty (not NULL) full-text body.
constexpr std::string_view kNoText{""};

std::string_view full_text_body(const model::StoredMessage& message) {
    return message.extra.text ? std::string_view(*message.extra.text) : kNoText;
}

Result<EncodedMessage> encode_message(const model::StoredMessage& message) {
    // The direct writer gives the model's text; where it cannot (text that is
    // not UTF-8), the model's writer runs and reports the failure in its words.
    auto words = search_word_text(message.summary.subject, full_text_body(message));
    auto sum_direct = record_text::encode(message.summary);
    auto extra_direct = record_text::encode(message.extra);
    if (sum_direct && extra_direct)
        return EncodedMessage{&message, std::move(*sum_direct), std::move(*extra_direct),
                              std::move(words)};
    auto sum_json = TRY(model::encode_message_summary(message.summary));
    auto extra_json = TRY(model::encode_detail_extra(message.extra));
    return EncodedMessage{&message, std::move(sum_json), std::move(extra_json), std::move(words)};
}

// Binding without a copy: every value bound below lives in the caller's message
// or its encoded columns until the statement has run, and each statement is run
// right after its values are bound.
int bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
    return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}
int bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
    return bind_text(stmt, index, std::string_view(text));
}
int bind_text(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
    return text ? bind_text(stmt, index, *text) : sqlite3_bind_null(stmt, index);
}
int bind_int(sqlite3_stmt* stmt, int index, std::int64_t value) {
    return sqlite3_bind_int64(stmt, index, value);
}
int bind_int(sqlite3_stmt* stmt, int index, const std::optional<std::int64_t>& value) {
    return value ? bind_int(stmt, index, *value) : sqlite3_bind_null(stmt, index);
}

// Binds ?1 … ?16 of the messages INSERT (and upsert).
int bind_message_row(sqlite3_stmt* st, const EncodedMessage& e) {
    const model::StoredMessage& m = *e.message;
    const model::MessageSummary& s = m.summary;
    int rc = SQLITE_OK;
    int index = 0;
    auto text = [&](const auto& v) {
        if (rc == SQLITE_OK) rc = bind_text(st, ++index, v);
    };
    auto integer = [&](const auto& v) {
        if (rc == SQLITE_OK) rc = bind_int(st, ++index, v);
    };
    text(s.id);
    text(s.account_id);
    text(s.folder_id);
    integer(std::int64_t{m.uid});
    text(s.thread_id);
    integer(s.date);
    text(s.subject);
    integer(std::int64_t{s.seen});
    integer(std::int64_t{s.flagged});
    integer(std::int64_t{s.answered});
    integer(std::int64_t{s.pinned});
    integer(std::int64_t{s.has_attachments});
    integer(s.snooze_until);
    text(e.sum_json);
    text(e.extra_json);
    text(m.body_raw);
    return rc;
}

// The search's address dictionary for the rows a MessageWriter writes (see the
// schema's search_address and search_message_address): each name and address of
// the sender, To and Cc entries, as json_extract reads them from the summary the
// writer stores (an address always, a name when there is one), linked to the
// row with the part it comes from. A summary this writer stores is never an odd
// one. On a file whose schema has no dictionary yet (used as it is while another
// program holds the lock for its migration), nothing is written: the migration
// fills the tables from every row.
class PeopleWriter {
  public:
    static Result<PeopleWriter> prepare(Connection& conn) {
        PeopleWriter w;
        if (!has_dictionary(conn)) return w;
        for (auto [stmt, text] : {
                 std::pair{&w.find_, "SELECT id FROM search_address WHERE value = ?1"},
                 std::pair{&w.add_, "INSERT INTO search_address(value) VALUES(?1)"},
                 std::pair{&w.link_,
                           "INSERT OR IGNORE INTO search_message_address(address_id, part, "
                           "message) VALUES(?1, ?2, ?3)"},
                 std::pair{&w.drop_links_, "DELETE FROM search_message_address WHERE message = ?1"},
                 std::pair{&w.drop_odd_, "DELETE FROM search_odd_summary WHERE message = ?1"},
             }) {
            *stmt = TRY(Statement::prepare(conn, text));
        }
        w.conn_ = &conn;
        return w;
    }

    // The links of `rowid` for `summary`. A rewritten row drops the links of what
    // it held first (its people may have changed, or an older version may have
    // found its summary odd).
    Result<void> write(std::int64_t rowid, bool inserted, const model::MessageSummary& summary) {
        if (conn_ == nullptr) return {};
        if (!inserted) {
            for (Statement* drop : {&drop_links_, &drop_odd_}) {
                drop->reset();
                TRY(drop->bind(1, rowid));
                TRY(drop->run());
            }
        }
        auto person = [&](const model::Address& a, int address_part) -> Result<void> {
            TRY(link(a.email, address_part, rowid));
            if (a.name) return link(*a.name, address_part + 1, rowid);
            return {};
        };
        TRY(person(summary.from, 1));
        for (const auto& a : summary.to) TRY(person(a, 3));
        for (const auto& a : summary.cc) TRY(person(a, 5));
        return {};
    }

  private:
    static bool has_dictionary(Connection& conn) {
        return sqlite3_table_column_metadata(conn.raw(), "main", "search_message_address", nullptr,
                                             nullptr, nullptr, nullptr, nullptr,
                                             nullptr) == SQLITE_OK;
    }

    Result<void> link(const std::string& value, int part, std::int64_t rowid) {
        auto id = TRY(address_id(value));
        link_.reset();
        TRY(link_.bind_all(id, part, rowid));
        return link_.run();
    }

    // The dictionary's id of `value`, added when new. The ids looked up are kept
    // for the writer's transaction only: one rolled back takes its new ids along.
    Result<std::int64_t> address_id(const std::string& value) {
        if (auto known = ids_.find(value); known != ids_.end()) return known->second;
        find_.reset();
        TRY(find_.bind(1, value));
        auto found = TRY(sql::first_row(find_, [](Statement& s) { return s.column_int64(0); }));
        find_.reset();
        std::int64_t id = 0;
        if (found) {
            id = *found;
        } else {
            add_.reset();
            TRY(add_.bind(1, value));
            TRY(add_.run());
            id = sqlite3_last_insert_rowid(conn_->raw());
        }
        ids_.emplace(value, id);
        return id;
    }

    Connection* conn_ = nullptr;  // null without a dictionary
    Statement find_;
    Statement add_;
    Statement link_;
    Statement drop_links_;
    Statement drop_odd_;
    std::unordered_map<std::string, std::int64_t> ids_;
};

// The statements that write a message row and its full-text row, prepared once
// and run for every message of a transaction.
class MessageWriter {
  public:
    // With `insert_first`, each message is first tried as a new row (see
    // write_row); otherwise it is upserted at once.
    static Result<MessageWriter> prepare(Connection& conn, bool insert_first) {
        MessageWriter w;
        w.conn_ = &conn;
        w.people_ = TRY(PeopleWriter::prepare(conn));
        w.words_ = TRY(SearchWordWriter::prepare(conn));
        const std::string upsert = std::string(kInsertMessageSql) + std::string(kUpsertMessageTail);
        for (auto [stmt, text] : {
                 std::pair{&w.upsert_, std::string_view(upsert)},
                 std::pair{&w.insert_, insert_first ? kInsertMessageSql : std::string_view()},
                 std::pair{&w.drop_text_, std::string_view("DELETE FROM fts WHERE rowid = ?1")},
                 std::pair{&w.add_text_,
                           std::string_view("INSERT INTO fts(rowid, message_id, subject, body) "
                                            "VALUES(?1, ?2, ?3, ?4)")},
             }) {
            if (text.empty()) continue;
            *stmt = TRY(Statement::prepare(conn, text));
        }
        return w;
    }

    // Inserts or rewrites the row and replaces its full-text row (subject and
    // plain text) and its word row; inside the caller's transaction.
    Result<void> write(const EncodedMessage& e) {
        auto row = TRY(write_row(e));
        const std::int64_t rowid = row.rowid;
        const model::StoredMessage& m = *e.message;
        TRY(people_.write(rowid, row.inserted, m.summary));
        // A new row's full-text row goes in without a look for an old one first:
        // every full-text row sits at the rowid of its message's row
        // (ensure_fts_keyed makes it so, and every statement that adds or drops
        // rows keeps it so), and a new row takes a rowid that no row holds.
        // Should one be there all the same (the file was changed by something
        // that keeps the rows otherwise), the insert fails on its rowid before
        // it has changed anything, and the old one is dropped as for a stored
        // message.
        if (row.inserted) {
            const int rc = add_text(rowid, m);
            if (rc == SQLITE_DONE) return words_.write(rowid, e.words);
            std::string cause = conn_->error_message();
            add_text_.reset();
            if ((rc & 0xff) != SQLITE_CONSTRAINT) return sql::db_fail(cause);
        }
        sqlite3_stmt* drop = drop_text_.raw();
        drop_text_.reset();
        if (bind_int(drop, 1, rowid) != SQLITE_OK) return bind_failure();
        TRY(drop_text_.run());
        if (add_text(rowid, m) == SQLITE_DONE) return words_.write(rowid, e.words);
        std::string cause = conn_->error_message();
        add_text_.reset();
        return sql::db_fail(cause);
    }

  private:
    std::unexpected<Error> bind_failure() const { return sql::db_fail(conn_->error_message()); }

    // Runs the full-text insert of `m` at `rowid`: SQLITE_DONE, or what failed.
    int add_text(std::int64_t rowid, const model::StoredMessage& m) {
        sqlite3_stmt* add = add_text_.raw();
        add_text_.reset();
        int rc = bind_int(add, 1, rowid);
        if (rc == SQLITE_OK) rc = bind_text(add, 2, m.summary.id);
        if (rc == SQLITE_OK) rc = bind_text(add, 3, m.summary.subject);
        if (rc == SQLITE_OK) rc = bind_text(add, 4, full_text_body(m));
        return rc == SQLITE_OK ? sqlite3_step(add) : rc;
    }

    struct WrittenRow {
        std::int64_t rowid = 0;
        bool inserted = false;  // a new row, not a stored one rewritten
    };

    // The written messages row.
    //
    // A message not stored yet goes in by the plain INSERT. The upsert has
    // more than one way to write and a RETURNING clause, so SQLite gives it a
    // statement journal; opening one makes the full-text table write its pending
    // rows out to disk as a segment of their own, so that upserting every message
    // of a batch cost a segment (and the merges it brings) per message. When the
    // INSERT fails on a constraint (the id is stored, or another id holds the
    // UID), it has written nothing and the upsert decides as it does alone.
    Result<WrittenRow> write_row(const EncodedMessage& e) {
        if (insert_.raw() != nullptr) {
            sqlite3_stmt* st = insert_.raw();
            insert_.reset();
            if (bind_message_row(st, e) != SQLITE_OK) return bind_failure();
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) return WrittenRow{sqlite3_last_insert_rowid(conn_->raw()), true};
            std::string cause = conn_->error_message();
            insert_.reset();
            if ((rc & 0xff) != SQLITE_CONSTRAINT) return sql::db_fail(cause);
        }
        sqlite3_stmt* st = upsert_.raw();
        upsert_.reset();
        if (bind_message_row(st, e) != SQLITE_OK) return bind_failure();
        auto rowid = TRY(sql::first_row(upsert_, [](Statement& s) { return s.column_int64(0); }));
        if (!rowid) return sql::db_fail("the message row was not written");
        TRY(upsert_.run());
        return WrittenRow{*rowid, false};
    }

    Connection* conn_ = nullptr;
    PeopleWriter people_;
    SearchWordWriter words_;
    Statement upsert_;
    Statement insert_;
    Statement drop_text_;
    Statement add_text_;
};

}  // namespace

Result<void> upsert_message(Store& store, const model::StoredMessage& message) {
    // Encoding needs no lock; a failure writes nothing.
    auto encoded = TRY(encode_message(message));
    return store.with_connection([&](Connection& conn) -> Result<void> {
        TRY(ensure_fts_keyed(conn));
        return sql::in_transaction(conn, sql::TxMode::immediate,
                                   [&](Connection& c) -> Result<void> {
                                       TRY(repair_search_tables(c));
                                       auto writer = TRY(MessageWriter::prepare(c, false));
                                       return writer.write(encoded);
                                   });
    });
}

Result<bool> rewrite_stored_message(Store& store, const model::StoredMessage& message) {
    auto encoded = TRY(encode_message(message));
    return store.with_connection([&](Connection& conn) -> Result<bool> {
        TRY(ensure_fts_keyed(conn));
        // Immediate: the transaction reads before it writes (see TxMode).
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](Connection& c) -> Result<bool> {
                TRY(repair_search_tables(c));
                auto present = TRY(sql::prepare(
                    c, "SELECT 1 FROM messages WHERE id = ?1 AND deleted = 0", message.summary.id));
                auto row = TRY(present.step());
                if (!row) return false;
                present.reset();
                auto writer = TRY(MessageWriter::prepare(c, false));
                TRY(writer.write(encoded));
                return true;
            });
    });
}

namespace {

// The uses of one address in a batch, counted as bump_contact would count them
// one by one: `name` is the last non-empty name given, or (when none is) the
// first one given, which a new row takes and a stored row ignores.
struct ContactUses {
    std::string key;  // lower-cased address
    std::optional<std::string> name;
    std::int64_t uses = 0;
};

// The batch's addresses in order of first use, each once.
std::vector<ContactUses> count_contacts(const std::vector<SeenContact>& seen) {
    std::vector<ContactUses> out;
    out.reserve(seen.size());
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& c : seen) {
        auto [it, added] = index.try_emplace(lowercase_full(c.email), out.size());
        if (added) {
            out.push_back({it->first, c.name, 1});
            continue;
        }
        auto& counted = out[it->second];
        ++counted.uses;
        if (c.name && !c.name->empty()) counted.name = c.name;
    }
    return out;
}

// Adds the counted uses: an UPDATE of a stored row, else an INSERT. Unlike the
// upsert of bump_contact, neither needs a statement journal (see
// MessageWriter::write_row), and each address is written once per batch.
Result<void> bump_contacts(Connection& conn, const std::vector<ContactUses>& contacts) {
    if (contacts.empty()) return {};
    auto update = TRY(Statement::prepare(conn,
                                         "UPDATE contacts SET count = count + ?3, "
                                         "name = COALESCE(NULLIF(?2, ''), name) WHERE email = ?1"));
    auto insert = TRY(
        Statement::prepare(conn, "INSERT INTO contacts(email, name, count) VALUES(?1, ?2, ?3)"));
    for (const auto& c : contacts) {
        update.reset();
        TRY(update.bind_all(c.key, c.name, c.uses));
        TRY(update.run());
        if (conn.changes() > 0) continue;
        insert.reset();
        TRY(insert.bind_all(c.key, c.name, c.uses));
        TRY(insert.run());
    }
    return {};
}

// Sets a pragma of the connection for one batch and puts its value back after.
class ScopedPragma {
  public:
    ScopedPragma(Connection& conn, std::string_view name, std::int64_t value)
        : conn_(conn), name_(name) {
        auto stmt = Statement::prepare(conn, fmt::format("PRAGMA {}", name));
        if (!stmt) return;
        auto current = sql::first_row(*stmt, [](Statement& s) { return s.column_int64(0); });
        if (!current || !*current || **current == value) return;
        saved_ = **current;
        (void)conn.exec(fmt::format("PRAGMA {} = {}", name, value));
    }
    ~ScopedPragma() {
        if (saved_) (void)conn_.exec(fmt::format("PRAGMA {} = {}", name_, *saved_));
    }
    ScopedPragma(const ScopedPragma&) = delete;
    ScopedPragma& operator=(const ScopedPragma&) = delete;

  private:
    Connection& conn_;
    std::string_view name_;
    std::optional<std::int64_t> saved_;
};

// The page cache a batch is written with: the connection's own 8 MiB (see
// open_store), so that a batch finds the pages of the indexes it adds to where
// the previous batch left them. A long sync writes each page of the folder's
// rows once; at the cap the cache reuses its oldest clean pages for new ones, so
// its memory stays flat without being freed after each batch and allocated again
// for the next. A smaller cache for batches would make the connection drop most
// of its pages at the start of every batch and read them again, by a system call
// each as the connection has no memory map. A batch that dirties more pages
// than fit only makes SQLite write some of them to the WAL before the commit.
constexpr std::int64_t kBatchCacheKiB = 8192;

// A batch commits without syncing the log to the disk (synchronous NORMAL). A
// batch holds synced mail together with the sync state that covers it, so losing
// the last batches to a power cut (never to a crash of the program) loses them
// with their state, and the next round fetches them again; the file itself stays
// sound. Whatever the connection commits later syncs the log, these batches with
// it.
constexpr std::int64_t kBatchSynchronous = 1;  // NORMAL

}  // namespace

Result<void> write_message_batch(Store& store, const MessageBatch& batch) {
    std::vector<EncodedMessage> encoded;
    encoded.reserve(batch.messages.size());
    for (const auto& m : batch.messages) {
        encoded.push_back(TRY(encode_message(m)));
    }
    const auto contacts = count_contacts(batch.contacts);

    return store.with_connection([&](Connection& conn) -> Result<void> {
        TRY(ensure_fts_keyed(conn));
        ScopedPragma cache(conn, "cache_size", -kBatchCacheKiB);
        ScopedPragma sync(conn, "synchronous", kBatchSynchronous);
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](Connection& c) -> Result<void> {
                TRY(repair_search_tables(c));
                auto writer = TRY(MessageWriter::prepare(c, true));
                for (const auto& e : encoded) TRY(writer.write(e));
                TRY(bump_contacts(c, contacts));
                if (const auto& state = batch.sync_state) {
                    TRY(sql::execute(c, kSetFolderSyncStateSql, state->folder_id,
                                     state->uidvalidity, state->last_uid));
                }
                return {};
            });
    });
}

Result<void> delete_message_row(Store& store, const std::vector<std::string>& ids) {
    return store.with_connection([&](Connection& conn) -> Result<void> {
        TRY(ensure_fts_keyed(conn));
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](Connection& c) -> Result<void> {
                TRY(repair_search_tables(c));
                auto find = TRY(sql::prepare(c, "SELECT rowid FROM messages WHERE id = ?1"));
                auto del_fts = TRY(sql::prepare(c, "DELETE FROM fts WHERE rowid = ?1"));
                auto del_msg = TRY(sql::prepare(c, "DELETE FROM messages WHERE rowid = ?1"));
                auto words = TRY(SearchWordWriter::prepare(c));
                for (const auto& id : ids) {
                    find.reset();
                    TRY(find.bind(1, id));
                    auto rowid =
                        TRY(sql::first_row(find, [](Statement& s) { return s.column_int64(0); }));
                    if (!rowid) continue;
                    for (Statement* st : {&del_fts, &del_msg}) {
                        st->reset();
                        TRY(st->bind(1, *rowid));
                        TRY(st->run());
                    }
                    TRY(words.drop(*rowid));
                }
                return {};
            });
    });
}

Result<void> clear_folder_messages(Store& store, std::string_view folder_id) {
    return store.with_connection([&](Connection& conn) -> Result<void> {
        TRY(ensure_fts_keyed(conn));
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](Connection& c) -> Result<void> {
                TRY(repair_search_tables(c));
                // The full-text and word rows go first, while the message rows that
                // name them exist.
                auto statements = drop_search_words_sql(c, "folder_id = ?1");
                statements.emplace_back(
                    "DELETE FROM fts WHERE rowid IN (SELECT rowid FROM messages WHERE folder_id = "
                    "?1)");
                statements.emplace_back("DELETE FROM messages WHERE folder_id = ?1");
                for (const auto& text : statements) {
                    TRY(sql::execute(c, text, folder_id));
                }
                return {};
            });
    });
}

// --- Reads --------------------------------------------------------------------

namespace {

// A messages row as read under the lock; decoded after the lock is released.
struct RawMessage {
    std::string sum_json;
    std::int64_t uid = 0;
    std::string extra_json;
    std::optional<std::string> body_raw;
};

Result<RawMessage> read_raw_message(Statement& s) {
    return sql::read_row(s, &RawMessage::sum_json, &RawMessage::uid, &RawMessage::extra_json,
                         &RawMessage::body_raw);
}

Result<model::StoredMessage> decode_raw_message(RawMessage& r) {
    model::StoredMessage m;
    auto summary = model::decode_message_summary(r.sum_json);
    if (!summary) return sql::db_fail("column 0 (sum_json): " + summary.error().text);
    auto extra = model::decode_detail_extra(r.extra_json);
    if (!extra) return sql::db_fail("column 2 (extra_json): " + extra.error().text);
    m.summary = std::move(*summary);
    m.uid = static_cast<std::uint32_t>(r.uid);  // the low 32 bits
    m.extra = std::move(*extra);
    m.body_raw = std::move(r.body_raw);
    return m;
}

// Runs `text` (selecting sum_json, uid, extra_json, body_raw) with `values` and
// decodes the first row, if any.
template <class... Ts>
Result<std::optional<model::StoredMessage>> load_one_message(Store& store, std::string_view text,
                                                             const Ts&... values) {
    auto raw =
        TRY(store.with_connection([&](Connection& conn) -> Result<std::optional<RawMessage>> {
            auto stmt = TRY(sql::prepare(conn, text, values...));
            return sql::first_row(stmt, read_raw_message);
        }));
    if (!raw) return std::nullopt;
    auto m = TRY(decode_raw_message(*raw));
    return std::optional(std::move(m));
}

// The stored UIDs of a folder within a range, in order, read from the folder's
// UID index alone.
constexpr std::string_view kUidsInRangeSql =
    "SELECT uid FROM messages WHERE folder_id = ?1 AND uid BETWEEN ?2 AND ?3 ORDER BY uid";
// UIDs spanning at most this many times their number are looked up by one scan.
constexpr std::size_t kDenseUidSpan = 4;

constexpr std::string_view kMessageByUidSql =
    "SELECT sum_json, uid, extra_json, body_raw FROM messages "
    "WHERE folder_id = ?1 AND uid = ?2 AND deleted = 0";

}  // namespace

Result<std::optional<model::StoredMessage>> load_message(Store& store, std::string_view id) {
    return load_one_message(
        store,
        "SELECT sum_json, uid, extra_json, body_raw FROM messages WHERE id = ?1 AND deleted = 0",
        id);
}

// One statement under one lock: the row found by folder and UID is the row read.
Result<std::optional<model::StoredMessage>> load_message_by_uid(Store& store,
                                                                std::string_view folder_id,
                                                                std::uint32_t uid) {
    return load_one_message(store, kMessageByUidSql, folder_id, uid);
}

Result<std::size_t> refresh_message_flags(Store& store, std::string_view folder_id,
                                          const std::vector<ServerFlags>& flags) {
    // The summary JSON is what readers decode and the columns are what lists
    // query: both change together, and only where a mark differs.
    constexpr std::string_view kRefreshSql =
        "UPDATE messages SET seen = ?3, flagged = ?4, answered = ?5, "
        "sum_json = json_set(sum_json, '$.seen', json(iif(?3, 'true', 'false')), "
        "'$.flagged', json(iif(?4, 'true', 'false')), "
        "'$.answered', json(iif(?5, 'true', 'false'))) "
        "WHERE folder_id = ?1 AND uid = ?2 AND deleted = 0 "
        "AND (seen IS NOT ?3 OR flagged IS NOT ?4 OR answered IS NOT ?5)";
    if (flags.empty()) return std::size_t{0};
    return store.with_connection([&](Connection& conn) -> Result<std::size_t> {
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](Connection& c) -> Result<std::size_t> {
                auto stmt = TRY(Statement::prepare(c, kRefreshSql));
                std::size_t written = 0;
                for (const auto& f : flags) {
                    stmt.reset();
                    TRY(stmt.bind_all(folder_id, f.uid, f.seen, f.flagged, f.answered));
                    TRY(stmt.run());
                    written += static_cast<std::size_t>(c.changes());
                }
                return written;
            });
    });
}

Result<std::vector<model::StoredMessage>> load_messages_by_uids(
    Store& store, std::string_view folder_id, const std::vector<std::uint32_t>& uids) {
    // One statement, prepared once and run per UID under one lock; decoding
    // happens after the lock is released. UIDs close together (a sync's batch)
    // are first looked up all at once in the folder's UID index, and only those
    // found are read: a batch of new mail then costs one short index scan.
    auto raw = TRY(store.with_connection([&](Connection& conn) -> Result<std::vector<RawMessage>> {
        std::vector<RawMessage> rows;
        if (uids.empty()) return rows;
        std::vector<std::uint32_t> present;
        const auto [lo, hi] = std::minmax_element(uids.begin(), uids.end());
        if (*hi - *lo < kDenseUidSpan * uids.size()) {
            auto scan = TRY(sql::prepare(conn, kUidsInRangeSql, folder_id, *lo, *hi));
            auto stored =
                TRY(sql::collect_rows(scan, [](Statement& s) { return s.column_int64(0); }));
            for (auto uid : uids)
                if (std::binary_search(stored.begin(), stored.end(), std::int64_t{uid}))
                    present.push_back(uid);
        } else {
            present = uids;
        }
        auto stmt = TRY(Statement::prepare(conn, kMessageByUidSql));
        for (auto uid : present) {
            stmt.reset();
            TRY(stmt.bind_all(folder_id, uid));
            auto row = TRY(sql::first_row(stmt, read_raw_message));
            if (row) rows.push_back(std::move(*row));
        }
        return rows;
    }));
    std::vector<model::StoredMessage> out;
    out.reserve(raw.size());
    for (auto& r : raw) {
        out.push_back(TRY(decode_raw_message(r)));
    }
    return out;
}

Result<std::vector<MessageWithRole>> load_all_messages_with_role(
    Store& store, std::optional<std::string_view> account_id) {
    return store.with_connection([&](Connection& conn) -> Result<std::vector<MessageWithRole>> {
        // body_raw is left out: the callers match addresses and subjects, and
        // reading every HTML body of the mailbox would cost memory for nothing.
        const std::string query = fmt::format(
            "SELECT m.sum_json, m.uid, m.extra_json, json_extract(f.data, '$.role') "
            "FROM messages m JOIN folders f ON f.id = m.folder_id "
            "WHERE m.deleted = 0 AND (?1 IS NULL OR m.account_id = ?1) "
            "AND m.account_id NOT IN ({})",
            kDisabledAccountIdsSql);
        auto stmt = TRY(sql::prepare(conn, query, account_id));
        return sql::collect_rows(stmt, [](Statement& s) -> Result<MessageWithRole> {
            using model::StoredMessage;
            auto m = TRY(sql::read_row(s, json_field(&StoredMessage::summary), &StoredMessage::uid,
                                       json_field(&StoredMessage::extra)));
            std::optional<std::string> role;
            if (sqlite3_column_type(s.raw(), 3) == SQLITE_TEXT) {
                role = TRY(s.column_text(3));
            }
            return MessageWithRole{std::move(m), role_from_text(role)};
        });
    });
}

Result<std::vector<MissingBody>> load_messages_missing_body(Store& store,
                                                            std::string_view account_id) {
    return load_messages_missing_body(store, account_id, BodyFetchFailures::process_wide());
}

Result<std::vector<MissingBody>> load_messages_missing_body(Store& store,
                                                            std::string_view account_id,
                                                            const BodyFetchFailures& failures) {
    // The failure set's lock is taken and released before the store's.
    const auto failed = failures.snapshot();
    auto rows = TRY(store.with_connection([&](Connection& conn)
                                              -> Result<std::vector<MissingBody>> {
        auto stmt = TRY(sql::prepare(
            conn,
            "SELECT folder_id, uid, id FROM messages\n"
            "              WHERE account_id = ?1 AND deleted = 0 AND body_raw IS NULL\n"
            "                AND folder_id NOT IN (SELECT id FROM folders WHERE json_extract(data, "
            "'$.role') = 'trash')\n"
            "              ORDER BY date DESC LIMIT ?2",
            account_id, static_cast<std::int64_t>(kMissingBodyBatch + failed.size())));
        return sql::collect_rows(stmt, [](Statement& s) {
            return sql::read_row(s, &MissingBody::folder_id, &MissingBody::uid,
                                 &MissingBody::message_id);
        });
    }));
    std::vector<MissingBody> out;
    for (auto& row : rows) {
        if (out.size() == kMissingBodyBatch) break;
        if (failed.contains(row.message_id)) continue;
        out.push_back(std::move(row));
    }
    return out;
}

Result<std::vector<UidId>> load_recent_missing_body_uids(Store& store, std::string_view folder_id,
                                                         std::int64_t earliest_date,
                                                         std::int64_t limit) {
    return store.with_connection([&](Connection& conn) -> Result<std::vector<UidId>> {
        auto stmt =
            TRY(sql::prepare(conn,
                             "SELECT uid, id FROM messages WHERE folder_id = ?1 AND deleted = "
                             "0 AND body_raw IS NULL\n"
                             "               AND date >= ?2 ORDER BY date DESC LIMIT ?3",
                             folder_id, earliest_date, limit));
        return collect_uid_id_rows(stmt);
    });
}

Result<std::vector<std::string>> load_thread_message_ids(Store& store, std::string_view thread_id) {
    return store.with_connection([&](Connection& conn) -> Result<std::vector<std::string>> {
        auto stmt = TRY(sql::prepare(
            conn, "SELECT id FROM messages WHERE thread_id = ?1 AND deleted = 0 ORDER BY date",
            thread_id));
        return sql::collect_text_column(stmt);
    });
}

Result<std::vector<DueSnooze>> load_due_snoozed_messages(Store& store, std::int64_t now) {
    return store.with_connection([&](Connection& conn) -> Result<std::vector<DueSnooze>> {
        auto stmt =
            TRY(sql::prepare(conn,
                             "SELECT id, folder_id, uid, account_id FROM messages WHERE "
                             "snooze_until IS NOT NULL AND snooze_until <= ?1 AND deleted = 0",
                             now));
        return sql::collect_rows(stmt, [](Statement& s) {
            return sql::read_row(s, &DueSnooze::message_id, &DueSnooze::folder_id, &DueSnooze::uid,
                                 &DueSnooze::account_id);
        });
    });
}

Result<std::vector<SentPlaceholder>> load_sent_placeholders(Store& store,
                                                            std::string_view folder_id) {
    return store.with_connection([&](Connection& conn) -> Result<std::vector<SentPlaceholder>> {
        auto stmt =
            TRY(sql::prepare(conn,
                             "SELECT id, subject, date FROM messages WHERE folder_id = ?1 AND "
                             "uid >= ?2 AND deleted = 0 ORDER BY date",
                             folder_id, model::kPlaceholderUidBase));
        return sql::collect_rows(stmt, [](Statement& s) {
            return sql::read_row(s, &SentPlaceholder::message_id, &SentPlaceholder::subject,
                                 &SentPlaceholder::date);
        });
    });
}

Result<bool> sent_copy_exists(Store& store, std::string_view folder_id, std::string_view subject,
                              std::int64_t date) {
    // The window is two minutes either way; the sum saturates at the ends of the
    // range instead of overflowing.
    constexpr std::int64_t window = 120000;
    std::int64_t low = 0;
    std::int64_t high = 0;
    if (__builtin_sub_overflow(date, window, &low)) low = std::numeric_limits<std::int64_t>::min();
    if (__builtin_add_overflow(date, window, &high))
        high = std::numeric_limits<std::int64_t>::max();
    return store.with_connection([&](Connection& conn) -> Result<bool> {
        auto stmt =
            TRY(sql::prepare(conn,
                             "SELECT EXISTS(SELECT 1 FROM messages WHERE folder_id = ?1 AND "
                             "uid < ?2 AND deleted = 0\n"
                             "                AND subject = ?3 AND date BETWEEN ?4 AND ?5)",
                             folder_id, model::kPlaceholderUidBase, subject, low, high));
        auto row = TRY(sql::first_row(stmt, [](Statement& s) { return s.column_bool(0); }));
        return row.value_or(false);
    });
}

Result<bool> sent_copy_with_message_id_exists(Store& store, std::string_view folder_id,
                                              std::string_view message_id) {
    return store.with_connection([&](Connection& conn) -> Result<bool> {
        auto stmt =
            TRY(sql::prepare(conn,
                             "SELECT EXISTS(SELECT 1 FROM messages WHERE folder_id = ?1 AND "
                             "uid < ?2 AND deleted = 0\n"
                             "                AND json_extract(extra_json, '$.messageIdHeader') = "
                             "?3)",
                             folder_id, model::kPlaceholderUidBase, message_id));
        auto row = TRY(sql::first_row(stmt, [](Statement& s) { return s.column_bool(0); }));
        return row.value_or(false);
    });
}

Result<std::vector<MessageLocation>> find_message_locations_by_message_id(
    Store& store, std::string_view message_id_header) {
    return store.with_connection([&](Connection& conn) -> Result<std::vector<MessageLocation>> {
        auto stmt = TRY(sql::prepare(conn,
                                     "SELECT account_id, folder_id FROM messages WHERE "
                                     "json_extract(extra_json, '$.messageIdHeader') = ?1",
                                     message_id_header));
        return sql::collect_rows(stmt, [](Statement& s) {
            return sql::read_row(s, &MessageLocation::account_id, &MessageLocation::folder_id);
        });
    });
}

}  // namespace mail_core::store
