// The plain statements the lists are defined by, and the scan form of the flat
// list (see search/strategies.h).

#include <algorithm>
#include <unordered_map>
#include <variant>

#include "search/strategies.h"

namespace mail_core::search {

Result<void> bind_values(Statement& stmt, const std::vector<SqlValue>& values, int first) {
    int index = first;
    for (const auto& value : values) {
        auto r = std::visit([&](const auto& v) { return stmt.bind(index, v); }, value);
        if (!r) return r;
        ++index;
    }
    return {};
}

// Appends `values` to the key of a kept result, each told apart by its type.
void append_key_values(std::string& key, const std::vector<SqlValue>& values) {
    for (const auto& v : values) {
        key += '\0';
        std::visit(
            [&](const auto& x) {
                if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>) {
                    key += 's';
                    key += x;
                } else {
                    key += 'i';
                    key += std::to_string(x);
                }
            },
            v);
    }
}

Result<Statement> prepare_filtered(Connection& conn, const std::string& sql,
                                   const std::vector<SqlValue>& values) {
    auto stmt = Statement::prepare(conn, sql);
    if (!stmt) return stmt;
    if (auto r = bind_values(*stmt, values); !r) return fail(r.error());
    return stmt;
}

// Whether the search's tables answer exactly: while no summary is listed as
// odd and no row another program wrote waits for this program's next write to
// bring them up to date (search_stale, store/schema.h). A file whose migration
// another program held off has no search tables yet: the plain terms answer
// for it.
Result<bool> search_tables_exact(Connection& conn) {
    auto stmt = Statement::prepare(conn,
                                   "SELECT EXISTS (SELECT 1 FROM search_odd_summary) OR EXISTS "
                                   "(SELECT 1 FROM search_stale)");
    if (!stmt) return false;
    auto odd = store::sql::first_row(*stmt, [](Statement& s) { return s.column_bool(0); });
    if (!odd) return fail(odd.error());
    return !odd->value_or(true);
}

// The filter rendered for `target`, or through the search's tables (see
// Target::indexed) when it reads them and they answer exactly
// (search_tables_exact).
Result<SqlWhere> with_search_tables(Connection& conn, const MessageFilter& filter, Target target) {
    if (!reads_search_tables(filter)) return render(filter, target);
    auto exact = search_tables_exact(conn);
    if (!exact) return fail(exact.error());
    return render(filter, *exact ? Target::indexed : target);
}

// The statements the list is defined by; used where neither the narrow indexes
// nor the search's tables can answer.
Result<MessagePage> page_by_statements(Connection& conn, const ListQuery& query,
                                       const SqlWhere& filter) {
    const char* partition = query.threaded ? "account_id, thread_id" : "id";
    // The groups are numbered with only the narrow columns in the window: the
    // thread counts come from window aggregates over the same filtered rows
    // (rather than one scan of them per listed row), and the summaries of the
    // page's rows alone are read back by rowid. Every order ends with the id, so
    // equal dates have one order and OFFSET paging neither skips nor repeats.
    const std::string prefix =
        "WITH f AS (SELECT rowid AS rid, id, account_id, thread_id, date, pinned, seen FROM "
        "messages "
        "WHERE " +
        filter.where + "),\nr AS (SELECT f.*, ROW_NUMBER() OVER (PARTITION BY " + partition +
        " ORDER BY date DESC, id DESC) AS rn FROM f)";
    const std::string count_sql = prefix + " SELECT COUNT(*) FROM r WHERE rn = 1";
    const std::string page_sql =
        "WITH f AS (SELECT rowid AS rid, id, account_id, thread_id, date, pinned, seen FROM "
        "messages "
        "WHERE " +
        filter.where + "),\nr AS (SELECT f.*, ROW_NUMBER() OVER (PARTITION BY " + partition +
        " ORDER BY date DESC, id DESC) AS rn,\n"
        "COUNT(*) OVER (PARTITION BY account_id, thread_id) AS in_thread,\n"
        "SUM(seen = 0) OVER (PARTITION BY account_id, thread_id) AS unread_in_thread FROM f)\n"
        "SELECT m.sum_json, r.in_thread, r.unread_in_thread FROM r JOIN messages m ON m.rowid = "
        "r.rid\n"
        "WHERE r.rn = 1 ORDER BY r.pinned DESC, r.date DESC, r.id DESC LIMIT ? OFFSET ?";

    MessagePage page;
    auto count = prepare_filtered(conn, count_sql, filter.values);
    if (!count) return fail(count.error());
    auto total = store::sql::first_row(*count, [](Statement& s) { return s.column_int64(0); });
    if (!total) return fail(total.error());
    page.total = total->value_or(0);

    auto rows = prepare_filtered(conn, page_sql, filter.values);
    if (!rows) return fail(rows.error());
    const int next = static_cast<int>(filter.values.size()) + 1;
    if (auto r = rows->bind(next, query.limit); !r) return fail(r.error());
    if (auto r = rows->bind(next + 1, query.offset); !r) return fail(r.error());
    auto items =
        store::sql::collect_rows(*rows, [&](Statement& s) -> Result<model::MessageSummary> {
            auto summary = store::json_column<model::MessageSummary>(s, 0);
            if (!summary) return summary;
            auto in_thread = s.column_int64(1);
            if (!in_thread) return fail(in_thread.error());
            auto unread = s.column_int64(2);
            if (!unread) return fail(unread.error());
            summary->thread_count = *in_thread;
            if (query.threaded && *unread > 0) summary->seen = false;
            return summary;
        });
    if (!items) return fail(items.error());
    page.items = std::move(*items);
    return page;
}

// The flat list of the statements: one pass over the matching rows, with the
// guarded terms of the filter, reads the order keys of each row (its id only when
// it can enter the page) and keeps the page's; the page's summaries are then read
// by rowid. The same result as page_by_statements with `threaded` off.
Result<model::MessagePage> page_by_scan(Connection& conn, const ListQuery& query,
                                        const MessageFilter& filter, const SqlWhere& scan) {
    struct Key {
        std::int64_t rowid = 0;
        std::int64_t pinned = 0;
        std::int64_t date = 0;
        std::string id;
        std::string thread;  // see thread_of
    };
    auto before = [](const Key& a, const Key& b) { return before_on_page(a, b); };
    // The (account_id, thread_id) group of a row, told apart as SQLite compares
    // values: by type, then by bytes.
    auto thread_of = [](sqlite3_stmt* raw, int first, std::string& out) {
        out.clear();
        for (int col : {first, first + 1}) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
            const auto bytes = static_cast<std::uint32_t>(sqlite3_column_bytes(raw, col));
            out += static_cast<char>(sqlite3_column_type(raw, col));
            out.append(reinterpret_cast<const char*>(&bytes), sizeof bytes);
            if (text) out.append(text, bytes);
        }
    };
    // A full-text match is evaluated once per statement: the matches of each
    // thread are then counted in this pass. Without one, a thread's matches are
    // counted afterwards for the page's rows only, through the thread index.
    const bool count_in_pass = std::ranges::any_of(
        filter.conditions, [](const Condition& c) { return c.kind == Condition::Kind::text; });
    // LIMIT below zero is no limit and OFFSET below zero none, as in SQLite.
    const std::uint64_t first = query.offset <= 0 ? 0 : static_cast<std::uint64_t>(query.offset);
    const bool bounded = query.limit >= 0;
    const std::uint64_t keep = bounded ? first + static_cast<std::uint64_t>(query.limit) : 0;

    auto rows = prepare_filtered(conn,
                                 "SELECT rowid, pinned, date, id, account_id, thread_id FROM "
                                 "messages WHERE " +
                                     scan.where,
                                 scan.values);
    if (!rows) return fail(rows.error());
    // The best `keep` keys so far as a heap whose top is the last of them.
    std::vector<Key> best;
    std::unordered_map<std::string, std::int64_t> in_thread;
    std::int64_t total = 0;
    Key key;
    for (;;) {
        auto more = rows->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        ++total;
        sqlite3_stmt* raw = rows->raw();
        if (count_in_pass) {
            thread_of(raw, 4, key.thread);
            ++in_thread[key.thread];
        }
        if (bounded && keep == 0) continue;
        key.pinned = sqlite3_column_int64(raw, 1);
        key.date = sqlite3_column_int64(raw, 2);
        const bool room = !bounded || best.size() < keep;
        // Equal order keys are told apart by the id: read it only then.
        if (!room && (key.pinned != best.front().pinned || key.date != best.front().date)) {
            key.id.clear();
            if (!before(key, best.front())) continue;
        }
        key.rowid = sqlite3_column_int64(raw, 0);
        const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(raw, 3));
        key.id.assign(id ? id : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, 3)));
        if (!count_in_pass) thread_of(raw, 4, key.thread);
        if (room) {
            best.push_back(key);
            if (bounded) std::push_heap(best.begin(), best.end(), before);
        } else if (before(key, best.front())) {
            std::pop_heap(best.begin(), best.end(), before);
            best.back() = key;
            std::push_heap(best.begin(), best.end(), before);
        }
    }
    std::sort(best.begin(), best.end(), before);

    model::MessagePage page;
    page.total = total;
    if (first >= best.size()) return page;
    auto row = Statement::prepare(conn,
                                  "SELECT sum_json, account_id, thread_id FROM messages WHERE "
                                  "rowid = ?1");
    if (!row) return fail(row.error());
    std::optional<Statement> thread_rows;
    if (!count_in_pass) {
        auto prepared = Statement::prepare(
            conn, "SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND thread_id = ?2 AND (" +
                      scan.where + ")");
        if (!prepared) return fail(prepared.error());
        if (auto r = bind_values(*prepared, scan.values, 3); !r) return fail(r.error());
        thread_rows.emplace(std::move(*prepared));
    }
    for (std::size_t i = first; i < best.size(); ++i) {
        row->reset();
        if (auto r = row->bind(1, best[i].rowid); !r) return fail(r.error());
        auto more = row->step();
        if (!more) return fail(more.error());
        if (!*more) return store::sql::db_fail("a listed message row is missing");
        auto summary = store::json_column<model::MessageSummary>(*row, 0);
        if (!summary) return fail(summary.error());
        if (count_in_pass) {
            summary->thread_count = in_thread[best[i].thread];
        } else {
            thread_rows->reset();
            for (int col : {1, 2}) {
                // The thread's columns as they are stored, whatever their type.
                if (int rc = sqlite3_bind_value(thread_rows->raw(), col,
                                                sqlite3_column_value(row->raw(), col));
                    rc != SQLITE_OK)
                    return store::sql::db_fail(sqlite3_errstr(rc));
            }
            auto count =
                store::sql::first_row(*thread_rows, [](Statement& s) { return s.column_int64(0); });
            if (!count) return fail(count.error());
            summary->thread_count = count->value_or(0);
        }
        page.items.push_back(std::move(*summary));
    }
    return page;
}

Result<std::vector<std::string>> unread_by_statement(Connection& conn, const SqlWhere& filter) {
    const std::string sql = "SELECT id FROM messages WHERE (" + filter.where + ") AND seen = 0";
    auto stmt = prepare_filtered(conn, sql, filter.values);
    if (!stmt) return fail(stmt.error());
    return store::sql::collect_text_column(*stmt);
}

Result<DateRangeCount> count_by_statement(Connection& conn, const SqlWhere& filter) {
    const std::string sql =
        "SELECT COUNT(*), COALESCE(SUM(pinned), 0) FROM messages WHERE " + filter.where;
    auto stmt = prepare_filtered(conn, sql, filter.values);
    if (!stmt) return fail(stmt.error());
    auto row = store::sql::first_row(*stmt, [](Statement& s) -> Result<DateRangeCount> {
        auto count = s.column_int64(0);
        if (!count) return fail(count.error());
        auto pinned = s.column_int64(1);
        if (!pinned) return fail(pinned.error());
        return DateRangeCount{*count, *pinned};
    });
    if (!row) return fail(row.error());
    return row->value_or(DateRangeCount{});
}

}  // namespace mail_core::search
