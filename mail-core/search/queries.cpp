#include "search/queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "model/message.h"
#include "store/account_sql.h"

namespace mail_core::search {

using store::sql::Connection;
using store::sql::Statement;

namespace {

Result<void> bind_values(Statement& stmt, const std::vector<SqlValue>& values, int first = 1) {
    int index = first;
    for (const auto& value : values) {
        auto r = std::visit([&](const auto& v) { return stmt.bind(index, v); }, value);
        if (!r) return r;
        ++index;
    }
    return {};
}

Result<Statement> prepare_filtered(Connection& conn, const std::string& sql,
                                   const std::vector<SqlValue>& values) {
    auto stmt = Statement::prepare(conn, sql);
    if (!stmt) return stmt;
    if (auto r = bind_values(*stmt, values); !r) return fail(r.error());
    return stmt;
}

// The filter with its statements over the search's tables (see
// MessageFilter::indexed_where) when they answer exactly: while no summary is
// listed as odd. Otherwise (or without the tables) the filter as it is.
Result<MessageFilter> with_search_tables(Connection& conn, const MessageFilter& filter) {
    if (filter.indexed_where == filter.where && filter.indexed_values == filter.values)
        return filter;
    // A file whose migration another program held off has no search tables yet:
    // the plain terms answer for it.
    auto stmt = Statement::prepare(conn, "SELECT EXISTS (SELECT 1 FROM search_odd_summary)");
    if (!stmt) return filter;
    auto odd = store::sql::first_row(*stmt, [](Statement& s) { return s.column_bool(0); });
    if (!odd) return fail(odd.error());
    if (odd->value_or(true)) return filter;
    MessageFilter out = filter;
    out.where = out.scan_where = filter.indexed_where;
    out.values = out.scan_values = filter.indexed_values;
    return out;
}

}  // namespace

namespace {

// --- The plain statements ---------------------------------------------------------

// The statements the list is defined by; used where the list index cannot answer.
Result<MessagePage> page_by_statements(Connection& conn, const ListQuery& query,
                                       const MessageFilter& filter) {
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

// The flat list of a process that lists once (Store::one_shot): one pass over
// the matching rows, with the guarded terms of the filter, reads the order keys
// of each row (its id only when it can enter the page) and keeps the page's; the
// page's summaries are then read by rowid. The same result as page_by_statements
// with `threaded` off.
Result<model::MessagePage> page_by_scan(Connection& conn, const ListQuery& query,
                                        const MessageFilter& filter) {
    struct Key {
        std::int64_t rowid = 0;
        std::int64_t pinned = 0;
        std::int64_t date = 0;
        std::string id;
        std::string thread;  // see thread_of
    };
    // Pinned first, then newest, then the larger id.
    auto before = [](const Key& a, const Key& b) {
        if (a.pinned != b.pinned) return a.pinned > b.pinned;
        if (a.date != b.date) return a.date > b.date;
        return a.id > b.id;
    };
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
                                     filter.scan_where,
                                 filter.scan_values);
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
                      filter.scan_where + ")");
        if (!prepared) return fail(prepared.error());
        if (auto r = bind_values(*prepared, filter.scan_values, 3); !r) return fail(r.error());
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

Result<std::vector<std::string>> unread_by_statement(Connection& conn,
                                                     const MessageFilter& filter) {
    const std::string sql = "SELECT id FROM messages WHERE (" + filter.where + ") AND seen = 0";
    auto stmt = prepare_filtered(conn, sql, filter.values);
    if (!stmt) return fail(stmt.error());
    return store::sql::collect_text_column(*stmt);
}

Result<DateRangeCount> count_by_statement(Connection& conn, const MessageFilter& filter) {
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

// --- Lists over the narrow indexes ---------------------------------------------------

// A filter whose every condition the indexes messages_list and
// messages_thread_list hold (a role, folder, pinned, snoozed or everything
// mailbox, unread or not, without search text), restated over those columns
// alone: the folders it can list,
// and `where`/`values` for the rest. The folder roles and the disabled accounts
// are read from their tables once here rather than tested on every row.
struct ListPlan {
    std::vector<std::string> folders;
    // "folder_id IN (…) AND …" over unqualified messages columns.
    std::string where;
    std::vector<SqlValue> values;
};

// Reads the text column of every row; none when one is not text (left to the
// other evaluators, which compare such values as SQLite does).
Result<std::optional<std::vector<std::string>>> text_ids(Statement& stmt, bool& saw_null) {
    std::vector<std::string> out;
    for (;;) {
        auto more = stmt.step();
        if (!more) return fail(more.error());
        if (!*more) return std::optional{std::move(out)};
        int type = sqlite3_column_type(stmt.raw(), 0);
        if (type == SQLITE_NULL) {
            saw_null = true;
            continue;
        }
        if (type != SQLITE_TEXT) return std::optional<std::vector<std::string>>{};
        auto text = stmt.column_text(0);
        if (!text) return fail(text.error());
        out.push_back(std::move(*text));
    }
}

// The distinct folder_id values of messages, found by seeking messages_list
// from one to the next (a seek per folder, not a read of every entry); none
// when one is not text.
Result<std::optional<std::vector<std::string>>> stored_folder_ids(Connection& conn) {
    using Out = std::optional<std::vector<std::string>>;
    auto first = Statement::prepare(conn, "SELECT min(folder_id) FROM messages");
    if (!first) return fail(first.error());
    auto next = Statement::prepare(
        conn, "SELECT folder_id FROM messages WHERE folder_id > ?1 ORDER BY folder_id LIMIT 1");
    if (!next) return fail(next.error());
    std::vector<std::string> ids;
    Statement* at = &*first;
    for (;;) {
        auto more = at->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        const int type = sqlite3_column_type(at->raw(), 0);
        if (type == SQLITE_NULL && at == &*first) break;  // no rows
        if (type != SQLITE_TEXT) return Out{};
        auto id = at->column_text(0);
        if (!id) return fail(id.error());
        ids.push_back(std::move(*id));
        next->reset();
        if (auto r = next->bind(1, ids.back()); !r) return fail(r.error());
        at = &*next;
    }
    return Out{std::move(ids)};
}

Result<std::optional<ListPlan>> list_plan(Connection& conn, const MessageFilter& filter) {
    using Out = std::optional<ListPlan>;
    using Kind = Condition::Kind;
    ListPlan plan;
    std::optional<std::vector<std::string>> folders;
    std::string rest;
    std::vector<SqlValue> rest_values;
    auto add = [&](std::string_view term) {
        rest += " AND ";
        rest += term;
    };
    bool nothing = false;
    for (const Condition& c : filter.conditions) {
        switch (c.kind) {
            case Kind::not_deleted:
                add("deleted = 0");
                break;
            case Kind::not_snoozed:
                add("snooze_until IS NULL");
                break;
            case Kind::snoozed:
                add("snooze_until IS NOT NULL");
                break;
            case Kind::pinned:
                add("pinned = 1");
                break;
            case Kind::account_is:
                add("account_id = ?");
                rest_values.emplace_back(c.text);
                break;
            case Kind::seen_is:
                add("seen = ?");
                rest_values.emplace_back(c.number);
                break;
            case Kind::enabled_account: {
                auto stmt = Statement::prepare(conn, store::kDisabledAccountIdsSql);
                if (!stmt) return fail(stmt.error());
                bool saw_null = false;
                auto ids = text_ids(*stmt, saw_null);
                if (!ids) return fail(ids.error());
                if (!*ids) return Out{};
                // A NULL in NOT IN makes the condition NULL for every row.
                if (saw_null) nothing = true;
                if ((*ids)->empty()) break;
                std::string term = "account_id NOT IN (";
                for (std::size_t i = 0; i < (*ids)->size(); ++i) {
                    term += i == 0 ? "?" : ",?";
                    rest_values.emplace_back(std::move((**ids)[i]));
                }
                add(term + ")");
                break;
            }
            case Kind::role_folders:
            case Kind::folder_is: {
                std::vector<std::string> ids;
                if (c.kind == Kind::folder_is) {
                    ids.push_back(c.text);
                } else {
                    std::string sql =
                        "SELECT id FROM folders WHERE json_extract(data, '$.role') = ?1";
                    if (c.account) sql += " AND account_id = ?2";
                    auto stmt = Statement::prepare(conn, sql);
                    if (!stmt) return fail(stmt.error());
                    if (auto r = stmt->bind(1, c.text); !r) return fail(r.error());
                    if (c.account) {
                        if (auto r = stmt->bind(2, *c.account); !r) return fail(r.error());
                    }
                    bool saw_null = false;  // NULL is in no IN list
                    auto found = text_ids(*stmt, saw_null);
                    if (!found) return fail(found.error());
                    if (!*found) return Out{};
                    ids = std::move(**found);
                }
                if (!folders) {
                    folders = std::move(ids);
                } else {
                    std::erase_if(*folders, [&](const std::string& f) {
                        return std::ranges::find(ids, f) == ids.end();
                    });
                }
                break;
            }
            default:
                return Out{};
        }
    }
    if (!folders) {
        // Every folder that holds a row.
        auto all = stored_folder_ids(conn);
        if (!all) return fail(all.error());
        if (!*all) return Out{};
        folders = std::move(**all);
    }
    if (nothing) folders->clear();
    // Each folder once, in the order first named.
    std::vector<std::string> unique;
    for (auto& f : *folders)
        if (std::ranges::find(unique, f) == unique.end()) unique.push_back(std::move(f));
    plan.folders = std::move(unique);
    plan.where = "folder_id IN (";
    for (std::size_t i = 0; i < plan.folders.size(); ++i) {
        plan.where += i == 0 ? "?" : ",?";
        plan.values.emplace_back(plan.folders[i]);
    }
    plan.where += ")" + rest;
    plan.values.insert(plan.values.end(), rest_values.begin(), rest_values.end());
    return Out{std::move(plan)};
}

// A set of (account_id, thread_id) pairs for counting many distinct threads
// without a heap block per thread: open addressing over hashes, each new
// pair's bytes appended to one buffer. Values are told apart as SQLite compares
// them, by type and then by bytes (as DISTINCT would).
class ThreadSet {
  public:
    // The pair's ordinal: 0 for the first pair inserted, 1 for the next new one, …
    std::uint32_t insert(sqlite3_stmt* row, int first) {
        Part parts[2];
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        for (int n = 0; n < 2; ++n) {
            Part& part = parts[n];
            part.type = static_cast<char>(sqlite3_column_type(row, first + n));
            // The text form for every type: an integer's digits, a blob's bytes.
            const auto* text = sqlite3_column_text(row, first + n);
            part.bytes = std::string_view(
                reinterpret_cast<const char*>(text),
                text ? static_cast<std::size_t>(sqlite3_column_bytes(row, first + n)) : 0);
            hash = (hash ^ static_cast<unsigned char>(part.type)) * 0x100000001b3ULL;
            hash ^= std::hash<std::string_view>{}(part.bytes) + 0x9e3779b97f4a7c15ULL +
                    (hash << 6) + (hash >> 2);
        }
        hash |= 1;  // 0 marks an empty slot
        if (slots_.empty()) slots_.assign(4096, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.hash == 0) {
                slot.hash = hash;
                slot.at = bytes_.size();
                slot.ordinal = static_cast<std::uint32_t>(size_);
                for (const Part& part : parts) {
                    bytes_ += part.type;
                    const auto length = static_cast<std::uint32_t>(part.bytes.size());
                    bytes_.append(reinterpret_cast<const char*>(&length), sizeof length);
                    bytes_.append(part.bytes);
                }
                const std::uint32_t ordinal = slot.ordinal;
                if (++size_ * 2 > slots_.size()) grow();
                return ordinal;
            }
            if (slot.hash == hash && same(slot.at, parts)) return slot.ordinal;
        }
    }
    std::size_t size() const { return size_; }
    // Empties the set, keeping its memory for the next count.
    void clear() {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        bytes_.clear();
        size_ = 0;
    }

  private:
    struct Part {
        char type = 0;
        std::string_view bytes;
    };
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t at = 0;
        std::uint32_t ordinal = 0;
    };
    bool same(std::size_t at, const Part (&parts)[2]) const {
        for (const Part& part : parts) {
            if (bytes_[at] != part.type) return false;
            std::uint32_t length = 0;
            std::memcpy(&length, bytes_.data() + at + 1, sizeof length);
            at += 1 + sizeof length;
            if (length != part.bytes.size() ||
                std::string_view(bytes_).substr(at, length) != part.bytes)
                return false;
            at += length;
        }
        return true;
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.hash == 0) continue;
            std::size_t i = slot.hash & mask;
            while (slots_[i].hash != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }
    std::vector<Slot> slots_;
    std::string bytes_;
    std::size_t size_ = 0;
};

// The number of threads among the plan's rows: one pass over their entries in
// messages_list.
Result<std::int64_t> count_threads(Connection& conn, const ListPlan& plan);

// The text of the plan's statement and values, as the key of a kept count.
std::string plan_key(const ListPlan& plan) {
    std::string key = plan.where;
    for (const auto& v : plan.values) {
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
    return key;
}

// count_threads, kept with the store while the file stays as it was counted:
// lists of one view asked again and again (every refresh of the window) count
// its threads once, and any write, of this program or another, counts again.
Result<std::int64_t> kept_thread_count(store::Store& store, Connection& conn,
                                       const ListPlan& plan) {
    auto version = Statement::prepare(conn, "PRAGMA data_version");
    if (!version) return fail(version.error());
    auto data_version =
        store::sql::first_row(*version, [](Statement& s) { return s.column_int64(0); });
    if (!data_version) return fail(data_version.error());
    const std::int64_t changes = sqlite3_total_changes64(conn.raw());
    const std::string key = plan_key(plan);
    auto& kept = store.kept_count();
    if (kept.key == key && kept.data_version == data_version->value_or(-1) &&
        kept.changes == changes)
        return kept.value;
    auto counted = count_threads(conn, plan);
    if (!counted) return counted;
    kept = store::Store::KeptCount{key, data_version->value_or(-1), changes, *counted};
    return counted;
}

Result<std::int64_t> count_threads(Connection& conn, const ListPlan& plan) {
    auto rows = prepare_filtered(
        conn, "SELECT account_id, thread_id FROM messages WHERE " + plan.where, plan.values);
    if (!rows) return fail(rows.error());
    // Kept per thread between counts: its megabytes, allocated afresh for every
    // list, cost more in page faults than the count itself.
    thread_local ThreadSet threads;
    threads.clear();
    for (;;) {
        auto more = rows->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        threads.insert(rows->raw(), 0);
    }
    return static_cast<std::int64_t>(threads.size());
}

// The page of a list with a plan, from index entries only but for the page's
// own summaries. Each folder's matching rows are read in the list's order
// straight off messages_list (one range of it per folder, no sort), at most
// offset + limit of them, and the folders' runs are merged. Threaded, a row
// enters only when no matching row of its thread is newer (a look into the few
// entries of its thread in messages_thread_list), which makes it the thread's
// item. The totals and thread counts read index entries. The same answers as
// page_by_statements.
Result<MessagePage> page_by_list_indexes(store::Store& store, Connection& conn,
                                         const ListQuery& query, const ListPlan& plan) {
    MessagePage page;
    if (plan.folders.empty()) return page;
    const std::string where = plan.where;
    if (query.threaded) {
        auto threads = kept_thread_count(store, conn, plan);
        if (!threads) return fail(threads.error());
        page.total = *threads;
    } else {
        auto count =
            prepare_filtered(conn, "SELECT COUNT(*) FROM messages WHERE " + where, plan.values);
        if (!count) return fail(count.error());
        auto total = store::sql::first_row(*count, [](Statement& s) { return s.column_int64(0); });
        if (!total) return fail(total.error());
        page.total = total->value_or(0);
    }

    // LIMIT below zero is no limit and OFFSET below zero none, as in SQLite.
    const std::int64_t first = std::max<std::int64_t>(query.offset, 0);
    std::int64_t keep = -1;
    if (query.limit >= 0 && __builtin_add_overflow(first, query.limit, &keep)) keep = -1;
    if (keep == 0 || page.total == 0) return page;
    const std::string newest =
        query.threaded
            ? " AND NOT EXISTS (SELECT 1 FROM messages t WHERE t.account_id = m.account_id AND "
              "t.thread_id = m.thread_id AND (t.date > m.date OR (t.date = m.date AND t.id > "
              "m.id)) AND " +
                  where + ")"
            : std::string();
    std::string page_sql;
    std::vector<SqlValue> page_values;
    for (const auto& folder : plan.folders) {
        if (!page_sql.empty()) page_sql += "\nUNION ALL ";
        // The plan's own folder term stays: it is what the thread's rows are tested by.
        page_sql +=
            "SELECT * FROM (SELECT m.rowid AS rid, m.pinned AS p, m.date AS d, m.id AS i FROM "
            "messages m WHERE m.folder_id = ? AND " +
            where + newest + " ORDER BY m.pinned DESC, m.date DESC, m.id DESC LIMIT ?)";
        page_values.emplace_back(folder);
        page_values.insert(page_values.end(), plan.values.begin(), plan.values.end());
        if (query.threaded)
            page_values.insert(page_values.end(), plan.values.begin(), plan.values.end());
        page_values.emplace_back(keep);
    }
    page_sql += "\nORDER BY p DESC, d DESC, i DESC LIMIT ? OFFSET ?";
    page_values.emplace_back(query.limit);
    page_values.emplace_back(query.offset);
    auto rows = prepare_filtered(conn, page_sql, page_values);
    if (!rows) return fail(rows.error());
    std::vector<std::int64_t> rowids;
    for (;;) {
        auto more = rows->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        rowids.push_back(sqlite3_column_int64(rows->raw(), 0));
    }

    auto row = Statement::prepare(conn,
                                  "SELECT sum_json, account_id, thread_id FROM messages WHERE "
                                  "rowid = ?1");
    if (!row) return fail(row.error());
    auto thread = Statement::prepare(
        conn,
        "SELECT COUNT(*), COALESCE(SUM(seen = 0), 0) FROM messages WHERE account_id = ?1 AND "
        "thread_id = ?2 AND " +
            where);
    if (!thread) return fail(thread.error());
    if (auto r = bind_values(*thread, plan.values, 3); !r) return fail(r.error());
    page.items.reserve(rowids.size());
    for (std::int64_t rowid : rowids) {
        row->reset();
        if (auto r = row->bind(1, rowid); !r) return fail(r.error());
        auto more = row->step();
        if (!more) return fail(more.error());
        if (!*more) return store::sql::db_fail("a listed message row is missing");
        auto summary = store::json_column<model::MessageSummary>(*row, 0);
        if (!summary) return fail(summary.error());
        thread->reset();
        for (int col : {1, 2}) {
            // The thread's columns as they are stored, whatever their type.
            if (int rc =
                    sqlite3_bind_value(thread->raw(), col, sqlite3_column_value(row->raw(), col));
                rc != SQLITE_OK)
                return store::sql::db_fail(sqlite3_errstr(rc));
        }
        auto counted = thread->step();
        if (!counted) return fail(counted.error());
        if (!*counted) return store::sql::db_fail("a thread count returned no row");
        summary->thread_count = sqlite3_column_int64(thread->raw(), 0);
        if (query.threaded && sqlite3_column_int64(thread->raw(), 1) > 0) summary->seen = false;
        page.items.push_back(std::move(*summary));
    }
    return page;
}

// Runs `run(conn)` in one read transaction (the caller's, when one is open).
template <class T, class Run>
Result<T> in_read_transaction(store::Store& store, Run&& run) {
    return store.with_connection([&](Connection& conn) -> Result<T> {
        if (conn.in_transaction()) return run(conn);
        return store::sql::in_transaction(conn, store::sql::TxMode::deferred, run);
    });
}

// Runs `op(conn, plan)` in one read transaction when the filter has a plan
// over the narrow indexes (see list_plan); none when it has not.
template <class T, class Op>
Result<std::optional<T>> by_list_indexes(store::Store& store, const MessageFilter& filter,
                                         Op&& op) {
    return in_read_transaction<std::optional<T>>(store,
                                                 [&](Connection& c) -> Result<std::optional<T>> {
                                                     auto plan = list_plan(c, filter);
                                                     if (!plan) return fail(plan.error());
                                                     if (!*plan) return std::optional<T>{};
                                                     auto answer = op(c, **plan);
                                                     if (!answer) return fail(answer.error());
                                                     return std::optional<T>(std::move(*answer));
                                                 });
}

// --- Searches over the rowids of their hits -----------------------------------------

// A set of messages rowids, one bit each over the range the table holds.
class RowidSet {
  public:
    RowidSet(std::int64_t low, std::int64_t high)
        : low_(low), size_(static_cast<std::uint64_t>(high - low) + 1), bits_((size_ + 63) / 64) {}
    // Bigger ranges are left to the statements rather than held in memory.
    static constexpr std::uint64_t kMaxSpan = std::uint64_t{1} << 28;

    void add(std::int64_t rowid) {
        const auto at = static_cast<std::uint64_t>(rowid) - static_cast<std::uint64_t>(low_);
        if (rowid >= low_ && at < size_) bits_[at >> 6] |= std::uint64_t{1} << (at & 63);
    }
    bool has(std::int64_t rowid) const {
        const auto at = static_cast<std::uint64_t>(rowid) - static_cast<std::uint64_t>(low_);
        return rowid >= low_ && at < size_ && (bits_[at >> 6] >> (at & 63) & 1) != 0;
    }
    void keep_only(const RowidSet& other) {
        for (std::size_t i = 0; i < bits_.size(); ++i) bits_[i] &= other.bits_[i];
    }
    void add_all(const RowidSet& other) {
        for (std::size_t i = 0; i < bits_.size(); ++i) bits_[i] |= other.bits_[i];
    }
    std::uint64_t count() const {
        std::uint64_t n = 0;
        for (std::uint64_t word : bits_)
            n += static_cast<std::uint64_t>(__builtin_popcountll(word));
        return n;
    }
    std::uint64_t span() const { return size_; }

  private:
    std::int64_t low_;
    std::uint64_t size_;
    std::vector<std::uint64_t> bits_;
};

// The rowid sets of the last sources a connection read, kept with it (as its
// client data) while the file stays as it was read: the tool asks one search
// of every account in turn, and a window refreshes a search again and again.
// Any write, of this connection or another, reads them again.
class KeptHits {
  public:
    static KeptHits& of(Connection& conn) {
        auto* kept = static_cast<KeptHits*>(sqlite3_get_clientdata(conn.raw(), kName));
        if (kept == nullptr) {
            kept = new KeptHits;
            sqlite3_set_clientdata(conn.raw(), kName, kept,
                                   [](void* p) { delete static_cast<KeptHits*>(p); });
        }
        return *kept;
    }

    // The rowids of `source` over [low, high], read now or kept.
    Result<const RowidSet*> rowids(Connection& conn, const RowidSource& source, std::int64_t low,
                                   std::int64_t high) {
        auto version = Statement::prepare(conn, "PRAGMA data_version");
        if (!version) return fail(version.error());
        auto data_version =
            store::sql::first_row(*version, [](Statement& s) { return s.column_int64(0); });
        if (!data_version) return fail(data_version.error());
        State state{data_version->value_or(-1), sqlite3_total_changes64(conn.raw()), low, high};
        if (!(state == state_)) {
            entries_.clear();
            state_ = state;
        }
        for (auto& entry : entries_)
            if (entry.sql == source.sql && entry.value == source.value) return &entry.rows;
        auto stmt = Statement::prepare(conn, source.sql);
        if (!stmt) return fail(stmt.error());
        if (auto r = bind_values(*stmt, {source.value}); !r) return fail(r.error());
        RowidSet rows(low, high);
        for (;;) {
            auto more = stmt->step();
            if (!more) return fail(more.error());
            if (!*more) break;
            rows.add(sqlite3_column_int64(stmt->raw(), 0));
        }
        if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
        entries_.push_back(Entry{source.sql, source.value, std::move(rows)});
        return &entries_.back().rows;
    }

  private:
    static constexpr const char* kName = "orvanta.search_hits";
    static constexpr std::size_t kEntries = 8;
    struct State {
        std::int64_t data_version = -1;
        std::int64_t changes = -1;
        std::int64_t low = 0;
        std::int64_t high = -1;
        bool operator==(const State&) const = default;
    };
    struct Entry {
        std::string sql;
        SqlValue value;
        RowidSet rows;
    };
    State state_;
    std::vector<Entry> entries_;
};

// A search whose terms all have rowid sources (rowid_sources) over a filter the
// narrow indexes hold otherwise: the rows are those of `list` whose rowid is in
// `hits`.
struct HitPlan {
    ListPlan list;
    RowidSet hits;
};

// Hits in at least one rowid of this many make a search read the narrow indexes.
constexpr std::uint64_t kDenseHits = 16;

// The hit plan of a filter; none when it has no such term, another condition
// the narrow indexes do not hold, or the search's tables cannot answer exactly
// (a summary listed as odd, or no tables yet).
Result<std::optional<HitPlan>> hit_plan(Connection& conn, const MessageFilter& filter) {
    using Out = std::optional<HitPlan>;
    MessageFilter rest;
    std::vector<const Condition*> searched;
    for (const Condition& c : filter.conditions) {
        if (rowid_sources(c).empty()) {
            rest.conditions.push_back(c);
        } else {
            searched.push_back(&c);
        }
    }
    if (searched.empty()) return Out{};
    auto odd = Statement::prepare(conn, "SELECT EXISTS (SELECT 1 FROM search_odd_summary)");
    if (!odd) return Out{};
    auto listed_odd = store::sql::first_row(*odd, [](Statement& s) { return s.column_bool(0); });
    if (!listed_odd) return fail(listed_odd.error());
    if (listed_odd->value_or(true)) return Out{};
    auto list = list_plan(conn, rest);
    if (!list) return fail(list.error());
    if (!*list) return Out{};

    // Two lookups (the ends of the table); min and max in one query scan it.
    auto range = Statement::prepare(
        conn, "SELECT (SELECT min(rowid) FROM messages), (SELECT max(rowid) FROM messages)");
    if (!range) return fail(range.error());
    auto more = range->step();
    if (!more) return fail(more.error());
    const std::int64_t low = sqlite3_column_int64(range->raw(), 0);
    const std::int64_t high = sqlite3_column_int64(range->raw(), 1);
    std::uint64_t span = 0;
    if (!*more || sqlite3_column_type(range->raw(), 0) == SQLITE_NULL) {
        span = 1;  // no rows: an empty set
    } else if (__builtin_sub_overflow(high, low, reinterpret_cast<std::int64_t*>(&span)) ||
               span >= RowidSet::kMaxSpan) {
        return Out{};
    }
    const std::int64_t top = low + static_cast<std::int64_t>(span);
    auto& kept = KeptHits::of(conn);
    std::optional<RowidSet> hits;
    for (const Condition* c : searched) {
        RowidSet these(low, top);
        for (const auto& source : rowid_sources(*c)) {
            auto rows = kept.rowids(conn, source, low, top);
            if (!rows) return fail(rows.error());
            these.add_all(**rows);
        }
        if (!hits) {
            hits.emplace(std::move(these));
        } else {
            hits->keep_only(these);
        }
    }
    // Few hits are visited by rowid (MessageFilter::indexed_where) faster than
    // every entry of the narrow indexes is read.
    if (hits->count() * kDenseHits < hits->span()) return Out{};
    return Out{HitPlan{std::move(**list), std::move(*hits)}};
}

// The plan's rows with their order keys, read off the narrow indexes: the
// threads are numbered, and ids are held in one buffer.
struct HitRows {
    struct Row {
        std::int64_t rowid = 0;
        std::int64_t pinned = 0;
        std::int64_t date = 0;
        std::int64_t seen = 0;
        std::uint32_t id_at = 0;
        std::uint32_t id_size = 0;
        std::uint32_t thread = 0;
    };
    std::vector<Row> rows;
    std::string ids;
    std::uint32_t threads = 0;

    std::string_view id(const Row& row) const {
        return std::string_view(ids).substr(row.id_at, row.id_size);
    }
    // Pinned first, then newest, then the larger id (as SQLite compares text).
    bool before(const Row& a, const Row& b) const {
        if (a.pinned != b.pinned) return a.pinned > b.pinned;
        if (a.date != b.date) return a.date > b.date;
        return id(a) > id(b);
    }
};

// None when a row holds a value whose order SQLite decides otherwise (an id
// that is not text, a pinned, date or seen that is not an integer): the
// statements then answer.
Result<std::optional<HitRows>> read_hit_rows(Connection& conn, const HitPlan& plan) {
    using Out = std::optional<HitRows>;
    HitRows out;
    if (plan.list.folders.empty()) return Out{std::move(out)};
    auto rows = prepare_filtered(conn,
                                 "SELECT rowid, pinned, date, seen, id, account_id, thread_id "
                                 "FROM messages WHERE " +
                                     plan.list.where,
                                 plan.list.values);
    if (!rows) return fail(rows.error());
    thread_local ThreadSet threads;
    threads.clear();
    sqlite3_stmt* raw = rows->raw();
    for (;;) {
        auto more = rows->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        const std::int64_t rowid = sqlite3_column_int64(raw, 0);
        if (!plan.hits.has(rowid)) continue;
        for (int col : {1, 2, 3})
            if (sqlite3_column_type(raw, col) != SQLITE_INTEGER) return Out{};
        if (sqlite3_column_type(raw, 4) != SQLITE_TEXT) return Out{};
        const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(raw, 4));
        const auto id_size = static_cast<std::uint32_t>(sqlite3_column_bytes(raw, 4));
        if (out.ids.size() + id_size > std::numeric_limits<std::uint32_t>::max()) return Out{};
        HitRows::Row row;
        row.rowid = rowid;
        row.pinned = sqlite3_column_int64(raw, 1);
        row.date = sqlite3_column_int64(raw, 2);
        row.seen = sqlite3_column_int64(raw, 3);
        row.id_at = static_cast<std::uint32_t>(out.ids.size());
        row.id_size = id_size;
        out.ids.append(id, id_size);
        row.thread = threads.insert(raw, 5);
        out.rows.push_back(row);
    }
    out.threads = static_cast<std::uint32_t>(threads.size());
    return Out{std::move(out)};
}

// The page of a hit plan, from index entries only but for the page's own
// summaries: the same answers as page_by_statements.
Result<std::optional<MessagePage>> page_by_hits(Connection& conn, const ListQuery& query,
                                                const HitPlan& plan) {
    using Out = std::optional<MessagePage>;
    auto read = read_hit_rows(conn, plan);
    if (!read) return fail(read.error());
    if (!*read) return Out{};
    const HitRows& hits = **read;
    std::vector<std::uint32_t> in_thread(hits.threads, 0);
    std::vector<std::uint32_t> unread(hits.threads, 0);
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> head(query.threaded ? hits.threads : 0, kNone);
    std::vector<std::uint32_t> listed;
    for (std::uint32_t i = 0; i < hits.rows.size(); ++i) {
        const auto& row = hits.rows[i];
        ++in_thread[row.thread];
        if (row.seen == 0) ++unread[row.thread];
        if (!query.threaded) {
            listed.push_back(i);
            continue;
        }
        // A thread's item is its newest row, then the one with the larger id.
        std::uint32_t& h = head[row.thread];
        if (h == kNone) {
            h = i;
        } else {
            const auto& best = hits.rows[h];
            if (row.date > best.date || (row.date == best.date && hits.id(row) > hits.id(best)))
                h = i;
        }
    }
    if (query.threaded) {
        listed.reserve(head.size());
        for (std::uint32_t h : head) listed.push_back(h);
    }
    MessagePage page;
    page.total = static_cast<std::int64_t>(listed.size());

    // LIMIT below zero is no limit and OFFSET below zero none, as in SQLite.
    const std::size_t size = listed.size();
    const std::size_t first =
        query.offset <= 0 ? 0 : std::min(size, static_cast<std::size_t>(query.offset));
    const std::size_t count = query.limit < 0
                                  ? size - first
                                  : std::min(size - first, static_cast<std::size_t>(query.limit));
    const std::size_t end = first + count;
    std::partial_sort(
        listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(end), listed.end(),
        [&](std::uint32_t a, std::uint32_t b) { return hits.before(hits.rows[a], hits.rows[b]); });
    auto stmt = Statement::prepare(conn, "SELECT sum_json FROM messages WHERE rowid = ?1");
    if (!stmt) return fail(stmt.error());
    page.items.reserve(count);
    for (std::size_t i = first; i < end; ++i) {
        const auto& row = hits.rows[listed[i]];
        stmt->reset();
        if (auto r = stmt->bind(1, row.rowid); !r) return fail(r.error());
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) return store::sql::db_fail("a listed message row is missing");
        auto summary = store::json_column<model::MessageSummary>(*stmt, 0);
        if (!summary) return fail(summary.error());
        summary->thread_count = in_thread[row.thread];
        if (query.threaded && unread[row.thread] > 0) summary->seen = false;
        page.items.push_back(std::move(*summary));
    }
    return Out{std::move(page)};
}

// Runs `op(conn, plan)` in one read transaction when the filter has a hit plan;
// none when it has not or `op` cannot answer.
template <class T, class Op>
Result<std::optional<T>> by_hits(store::Store& store, const MessageFilter& filter, Op&& op) {
    return in_read_transaction<std::optional<T>>(store,
                                                 [&](Connection& c) -> Result<std::optional<T>> {
                                                     auto plan = hit_plan(c, filter);
                                                     if (!plan) return fail(plan.error());
                                                     if (!*plan) return std::optional<T>{};
                                                     return op(c, **plan);
                                                 });
}

// --- The list index -----------------------------------------------------------------

using store::ListIndex;
using store::ListRow;
using Kind = Condition::Kind;

// Texts longer than this go to the statements: SQLite refuses LIKE patterns
// beyond its own limit, and such searches are not typed.
constexpr std::size_t kMaxIndexedTerm = 4096;

// A filter's conditions made ready for the rows of one index: the parts that
// SQLite decides (disabled accounts, folder roles, full-text matches) are asked
// of it once, and each row is then tested in memory.
class IndexedFilter {
  public:
    // None when a condition cannot be tested in memory exactly; the caller then
    // runs the statements.
    static Result<std::optional<IndexedFilter>> prepare(Connection& conn, const ListIndex& index,
                                                        const MessageFilter& filter);

    // Whether the row in `slot` of the index passes every condition.
    bool matches(std::uint32_t slot, const ListRow& row) const {
        if (nothing_) return false;
        for (const auto& c : flags_)
            if (!test_flag(row, c)) return false;
        for (const auto& c : texts_)
            if (!test_text(slot, row, c)) return false;
        return true;
    }

  private:
    struct Flag {
        Kind kind;
        std::int64_t number = 0;
        std::uint32_t key = 0;
        std::vector<bool> keys;  // per account or folder key
    };
    struct Text {
        Kind kind;
        std::string needle;  // ASCII lower-cased
        // The full-text matches: by slot when the full-text rows are keyed by the
        // messages' rowids, by message id otherwise.
        std::vector<bool> slots;
        std::unordered_set<std::string> ids;
        bool by_slot = false;
    };

    static bool test_flag(const ListRow& row, const Flag& c) {
        switch (c.kind) {
            case Kind::not_deleted:
                return row.deleted == 0;
            case Kind::enabled_account:
                return !c.keys[row.account];
            case Kind::role_folders:
                return c.keys[row.folder];
            case Kind::folder_is:
                return row.folder == c.key;
            case Kind::folder_not_in:
                return !c.keys[row.folder];
            case Kind::account_is:
                return row.account == c.key;
            case Kind::not_snoozed:
                return !row.snoozed;
            case Kind::snoozed:
                return row.snoozed;
            case Kind::pinned:
                return row.pinned == 1;
            case Kind::flagged:
                return row.flagged == 1;
            case Kind::seen_is:
                return row.seen == c.number;
            case Kind::has_attachments:
                return row.has_attachments == 1;
            case Kind::date_at_least:
                return row.date >= c.number;
            case Kind::date_before:
                return row.date < c.number;
            case Kind::uid_below:
                return row.uid < c.number;
            default:
                return false;
        }
    }

    static bool contains(const std::string& haystack, const std::string& needle) {
        return haystack.find(needle) != std::string::npos;
    }
    static bool any_of(const std::vector<std::pair<std::string, std::string>>& people,
                       const std::string& needle, bool names) {
        for (const auto& [email, name] : people)
            if (contains(email, needle) || (names && contains(name, needle))) return true;
        return false;
    }

    static bool text_match(std::uint32_t slot, const ListRow& row, const Text& c) {
        if (c.by_slot) return slot < c.slots.size() && c.slots[slot];
        return c.ids.contains(row.id);
    }

    static bool test_text(std::uint32_t slot, const ListRow& row, const Text& c) {
        const std::string& n = c.needle;
        switch (c.kind) {
            case Kind::from:
                return contains(row.from_email, n) || contains(row.from_name, n);
            case Kind::to:
                return any_of(row.to, n, true);
            case Kind::cc:
                return any_of(row.cc, n, true);
            case Kind::with:
                return contains(row.from_email, n) || any_of(row.to, n, false) ||
                       any_of(row.cc, n, false);
            case Kind::subject:
                return contains(row.subject, n);
            case Kind::text:
                // The full-text match first: one bit, and true for most rows it tests.
                return text_match(slot, row, c) || contains(row.from_email, n) ||
                       contains(row.from_name, n) || any_of(row.to, n, true);
            case Kind::short_text:
                return contains(row.subject, n) || contains(row.snippet, n) ||
                       contains(row.from_email, n) || contains(row.from_name, n) ||
                       any_of(row.to, n, true) || any_of(row.cc, n, true);
            default:
                return false;
        }
    }

    std::vector<Flag> flags_;
    std::vector<Text> texts_;
    bool nothing_ = false;
};

// The id column of a statement's rows as keys; none when one is neither text nor NULL.
Result<std::optional<std::vector<std::string>>> text_keys(Statement& stmt) {
    std::vector<std::string> out;
    for (;;) {
        auto more = stmt.step();
        if (!more) return fail(more.error());
        if (!*more) return out;
        int type = sqlite3_column_type(stmt.raw(), 0);
        if (type == SQLITE_NULL) continue;
        if (type != SQLITE_TEXT) return std::optional<std::vector<std::string>>{};
        auto text = stmt.column_text(0);
        if (!text) return fail(text.error());
        out.push_back(std::move(*text));
    }
}

Result<std::optional<IndexedFilter>> IndexedFilter::prepare(Connection& conn,
                                                            const ListIndex& index,
                                                            const MessageFilter& filter) {
    using Out = std::optional<IndexedFilter>;
    if (filter.conditions.empty()) return Out{};
    IndexedFilter f;
    // Marks the keys of `ids` (account or folder ids) in a per-key table.
    auto key_table = [&](const std::vector<std::string>& ids, bool folders) {
        std::vector<bool> keys(folders ? index.folder_count() : index.account_count(), false);
        for (const auto& id : ids) {
            auto key = folders ? index.folder_key(id) : index.account_key(id);
            if (key) keys[*key] = true;
        }
        return keys;
    };
    for (const Condition& c : filter.conditions) {
        switch (c.kind) {
            case Kind::nothing:
                f.nothing_ = true;
                break;
            case Kind::enabled_account: {
                auto stmt = Statement::prepare(conn, store::kDisabledAccountIdsSql);
                if (!stmt) return fail(stmt.error());
                // A NULL id in NOT IN makes the condition NULL for every row.
                std::vector<std::string> ids;
                for (;;) {
                    auto more = stmt->step();
                    if (!more) return fail(more.error());
                    if (!*more) break;
                    int type = sqlite3_column_type(stmt->raw(), 0);
                    if (type == SQLITE_NULL) f.nothing_ = true;
                    if (type != SQLITE_TEXT) continue;
                    auto text = stmt->column_text(0);
                    if (!text) return fail(text.error());
                    ids.push_back(std::move(*text));
                }
                f.flags_.push_back(Flag{c.kind, 0, 0, key_table(ids, false)});
                break;
            }
            case Kind::role_folders: {
                std::string sql = "SELECT id FROM folders WHERE json_extract(data, '$.role') = ?1";
                if (c.account) sql += " AND account_id = ?2";
                auto stmt = Statement::prepare(conn, sql);
                if (!stmt) return fail(stmt.error());
                if (auto r = stmt->bind(1, c.text); !r) return fail(r.error());
                if (c.account) {
                    if (auto r = stmt->bind(2, *c.account); !r) return fail(r.error());
                }
                auto ids = text_keys(*stmt);
                if (!ids) return fail(ids.error());
                if (!*ids) return Out{};
                f.flags_.push_back(Flag{c.kind, 0, 0, key_table(**ids, true)});
                break;
            }
            case Kind::folder_is:
            case Kind::account_is: {
                auto key = c.kind == Kind::folder_is ? index.folder_key(c.text)
                                                     : index.account_key(c.text);
                if (!key) f.nothing_ = true;
                f.flags_.push_back(Flag{c.kind, 0, key.value_or(0), {}});
                break;
            }
            case Kind::folder_not_in:
                f.flags_.push_back(Flag{c.kind, 0, 0, key_table(c.list, true)});
                break;
            case Kind::not_deleted:
            case Kind::not_snoozed:
            case Kind::snoozed:
            case Kind::pinned:
            case Kind::flagged:
            case Kind::seen_is:
            case Kind::has_attachments:
            case Kind::date_at_least:
            case Kind::date_before:
            case Kind::uid_below:
                f.flags_.push_back(Flag{c.kind, c.number, 0, {}});
                break;
            case Kind::from:
            case Kind::to:
            case Kind::cc:
            case Kind::with:
            case Kind::subject:
            case Kind::text:
            case Kind::short_text: {
                if (c.text.empty() || c.text.size() > kMaxIndexedTerm ||
                    c.text.find('\0') != std::string::npos || !store::like_safe_utf8(c.text))
                    return Out{};
                Text t{c.kind, c.text, {}, {}, false};
                for (char& ch : t.needle)
                    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
                if (c.kind == Kind::text) {
                    if (c.list.size() != 1) return Out{};
                    if (index.text_rows_keyed()) {
                        // Only the rowids of the matches: reading message_id would
                        // fetch each match's row of the full-text content table.
                        auto stmt =
                            Statement::prepare(conn, "SELECT rowid FROM fts WHERE fts MATCH ?1");
                        if (!stmt) return fail(stmt.error());
                        if (auto r = stmt->bind(1, c.list.front()); !r) return fail(r.error());
                        t.by_slot = true;
                        t.slots.assign(index.rows().size(), false);
                        for (;;) {
                            auto more = stmt->step();
                            if (!more) return fail(more.error());
                            if (!*more) break;
                            if (auto slot = index.slot_of(sqlite3_column_int64(stmt->raw(), 0)))
                                t.slots[*slot] = true;
                        }
                    } else {
                        auto stmt = Statement::prepare(
                            conn, "SELECT message_id FROM fts WHERE fts MATCH ?1");
                        if (!stmt) return fail(stmt.error());
                        if (auto r = stmt->bind(1, c.list.front()); !r) return fail(r.error());
                        auto ids = text_keys(*stmt);
                        if (!ids) return fail(ids.error());
                        if (!*ids) return Out{};
                        t.ids.reserve((*ids)->size());
                        for (auto& id : **ids) t.ids.insert(std::move(id));
                    }
                }
                f.texts_.push_back(std::move(t));
                break;
            }
        }
    }
    return Out{std::move(f)};
}

// Runs `op(conn, index, indexed_filter)` inside one read transaction, with the
// index brought up to date; `fallback(conn)` instead when the index cannot answer.
// When the whole index must be read again (another connection wrote), it is read
// on the store's reader connection without holding the store's lock, and swapped
// in under it; only where that is not possible is it read under the lock.
template <class T, class Indexed, class Plain>
Result<T> with_index(store::Store& store, const MessageFilter& filter, Indexed&& op,
                     Plain&& fallback) {
    using Contents = std::unique_ptr<ListIndex::Contents>;
    if (store.one_shot()) {
        // The index would be read whole for this one answer: the statements instead.
        return store.with_connection([&](Connection& conn) -> Result<T> {
            if (conn.in_transaction()) return fallback(conn);
            return store::sql::in_transaction(
                conn, store::sql::TxMode::deferred,
                [&](Connection& c) -> Result<T> { return fallback(c); });
        });
    }
    // One hold of the lock: the answer, or none when a full read is to be done
    // first. `read` is a full read to swap in (for `ticket`).
    auto attempt = [&](bool read_all_here, Contents* read,
                       std::uint64_t* ticket) -> Result<std::optional<T>> {
        return store.with_list_index(
            [&](Connection& conn, ListIndex& index) -> Result<std::optional<T>> {
                const bool nested = conn.in_transaction();
                auto run = [&](Connection& c) -> Result<std::optional<T>> {
                    // A read first, so that the data version checked below is that
                    // of the snapshot every later statement reads.
                    if (auto r = c.exec("SELECT 1 FROM messages LIMIT 1"); !r)
                        return fail(r.error());
                    Result<bool> current = false;
                    if (read != nullptr) {
                        current = index.install(c, *ticket, *read);
                        if (current && !*current) return std::optional<T>{};
                    } else {
                        // Inside a caller's transaction the lock cannot be let go.
                        current = index.refresh(c, read_all_here || nested);
                        if (current && !*current) {
                            *ticket = index.pending_read();
                            return std::optional<T>{};
                        }
                    }
                    auto answer = [&]() -> Result<T> {
                        if (!current || !index.usable()) return fallback(c);
                        auto indexed = IndexedFilter::prepare(c, index, filter);
                        if (!indexed) return fail(indexed.error());
                        if (!*indexed) return fallback(c);
                        return op(c, index, **indexed);
                    }();
                    if (!answer) return fail(answer.error());
                    return std::optional<T>(std::move(*answer));
                };
                if (nested) return run(conn);
                return store::sql::in_transaction(conn, store::sql::TxMode::deferred, run);
            });
    };
    auto& reader = store.list_reader();
    std::uint64_t ticket = 0;
    if (reader.available()) {
        // A few tries: each fails only when another connection commits during the read.
        for (int round = 0; round < 3; ++round) {
            auto answer = attempt(false, nullptr, &ticket);
            if (!answer) return fail(answer.error());
            if (*answer) return std::move(**answer);
            std::lock_guard one_read(reader.mutex());
            // Another list may have read it while this one waited.
            answer = attempt(false, nullptr, &ticket);
            if (!answer) return fail(answer.error());
            if (*answer) return std::move(**answer);
            auto contents = reader.read_all();
            if (!contents) break;  // read under the lock below
            answer = attempt(false, &*contents, &ticket);
            if (!answer) return fail(answer.error());
            if (*answer) return std::move(**answer);
        }
    }
    auto answer = attempt(true, nullptr, &ticket);
    if (!answer) return fail(answer.error());
    if (!*answer) return store::sql::db_fail("the list index could not be read");
    return std::move(**answer);
}

// Whether row a comes before row b: newer first, then the larger id.
bool newer(const ListRow& a, const ListRow& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.id > b.id;
}

// A page's row as read under the lock: decoded after it is released.
struct PageRow {
    std::string sum_json;
    std::int64_t in_thread = 0;
    std::int64_t unread = 0;
};

Result<std::vector<PageRow>> page_by_index(Connection& conn, const ListIndex& index,
                                           const IndexedFilter& filter, const ListQuery& query,
                                           std::int64_t& total) {
    const auto& rows = index.rows();
    std::vector<std::uint32_t> in_thread(index.thread_keys(), 0);
    std::vector<std::uint32_t> unread(index.thread_keys(), 0);
    std::vector<std::uint32_t> heads;
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> head(query.threaded ? index.thread_keys() : 0, kNone);
    for (std::uint32_t slot = 0; slot < rows.size(); ++slot) {
        const ListRow& row = rows[slot];
        if (!row.live || !filter.matches(slot, row)) continue;
        ++in_thread[row.thread];
        if (row.seen == 0) ++unread[row.thread];
        if (!query.threaded) {
            heads.push_back(slot);
        } else if (head[row.thread] == kNone) {
            head[row.thread] = slot;
            heads.push_back(slot);
        } else if (newer(row, rows[head[row.thread]])) {
            head[row.thread] = slot;
        }
    }
    if (query.threaded) {
        for (auto& h : heads) h = head[rows[h].thread];
    }
    total = static_cast<std::int64_t>(heads.size());

    // LIMIT below zero is no limit and OFFSET below zero none, as in SQLite.
    const std::size_t size = heads.size();
    const std::size_t first =
        query.offset <= 0 ? 0 : std::min(size, static_cast<std::size_t>(query.offset));
    const std::size_t count = query.limit < 0
                                  ? size - first
                                  : std::min(size - first, static_cast<std::size_t>(query.limit));
    const std::size_t end = first + count;
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        const ListRow& x = rows[a];
        const ListRow& y = rows[b];
        if (x.pinned != y.pinned) return x.pinned > y.pinned;
        return newer(x, y);
    };
    std::partial_sort(heads.begin(), heads.begin() + static_cast<std::ptrdiff_t>(end), heads.end(),
                      before);

    auto stmt = Statement::prepare(conn, "SELECT sum_json FROM messages WHERE rowid = ?1");
    if (!stmt) return fail(stmt.error());
    std::vector<PageRow> out;
    out.reserve(count);
    for (std::size_t i = first; i < end; ++i) {
        const ListRow& row = rows[heads[i]];
        stmt->reset();
        if (auto r = stmt->bind(1, row.rowid); !r) return fail(r.error());
        auto text = store::sql::first_row(*stmt, [](Statement& s) { return s.column_text(0); });
        if (!text) return fail(text.error());
        if (!*text) return store::sql::db_fail("a listed message row is missing");
        out.push_back(PageRow{std::move(**text), in_thread[row.thread], unread[row.thread]});
    }
    return out;
}

// The unread ids of a filter from the list index, or the statements.
Result<std::vector<std::string>> unread_by_index(store::Store& store, const MessageFilter& filter);

}  // namespace

Result<MessagePage> list_message_page(store::Store& store, const ListQuery& query,
                                      std::int64_t now) {
    MessageFilter filter =
        build_message_filter(query.mailbox, query.search, query.unread_only, now);
    // Lists of a folder or a role need no in-memory index: the narrow indexes
    // answer them as fast, and at once after another program's write.
    auto listed =
        by_list_indexes<MessagePage>(store, filter, [&](Connection& conn, const ListPlan& plan) {
            return page_by_list_indexes(store, conn, query, plan);
        });
    if (!listed) return fail(listed.error());
    if (*listed) return std::move(**listed);
    // The searches of a process that lists once: the rowids of the hits, then
    // the narrow indexes as for the lists. It takes the full-text rows at their
    // messages' rowids, as indexed_where does; the list index checks that.
    if (store.one_shot()) {
        auto searched = by_hits<MessagePage>(
            store, filter,
            [&](Connection& conn, const HitPlan& plan) { return page_by_hits(conn, query, plan); });
        if (!searched) return fail(searched.error());
        if (*searched) return std::move(**searched);
    }
    // The total and the page describe one state of the database: one hold of the
    // lock and one read transaction for both. Summaries are decoded after it.
    using Found = std::variant<MessagePage, std::pair<std::int64_t, std::vector<PageRow>>>;
    auto found = with_index<Found>(
        store, filter,
        [&](Connection& conn, const ListIndex& index,
            const IndexedFilter& indexed) -> Result<Found> {
            std::int64_t total = 0;
            auto rows = page_by_index(conn, index, indexed, query, total);
            if (!rows) return fail(rows.error());
            return Found{std::pair{total, std::move(*rows)}};
        },
        [&](Connection& conn) -> Result<Found> {
            auto statements = with_search_tables(conn, filter);
            if (!statements) return fail(statements.error());
            auto page = store.one_shot() && !query.threaded
                            ? page_by_scan(conn, query, *statements)
                            : page_by_statements(conn, query, *statements);
            if (!page) return fail(page.error());
            return Found{std::move(*page)};
        });
    if (!found) return fail(found.error());
    if (auto* page = std::get_if<MessagePage>(&*found)) return std::move(*page);
    auto& [total, rows] = std::get<1>(*found);
    MessagePage page;
    page.total = total;
    page.items.reserve(rows.size());
    for (auto& row : rows) {
        auto summary = model::json::decode<model::MessageSummary>(row.sum_json);
        if (!summary)
            return store::sql::db_fail(fmt::format("column 0 (sum_json): {}", summary.error()));
        summary->thread_count = row.in_thread;
        if (query.threaded && row.unread > 0) summary->seen = false;
        page.items.push_back(std::move(*summary));
    }
    return page;
}

Result<std::vector<std::string>> unread_ids_in_view(store::Store& store, const MailboxRef& mailbox,
                                                    const std::optional<std::string>& search,
                                                    std::int64_t now) {
    MessageFilter filter = build_message_filter(mailbox, search, false, now);
    auto listed = by_list_indexes<std::vector<std::string>>(
        store, filter,
        [&](Connection& conn, const ListPlan& plan) -> Result<std::vector<std::string>> {
            if (plan.folders.empty()) return std::vector<std::string>{};
            auto stmt = prepare_filtered(
                conn, "SELECT id FROM messages WHERE " + plan.where + " AND seen = 0", plan.values);
            if (!stmt) return fail(stmt.error());
            return store::sql::collect_text_column(*stmt);
        });
    if (!listed) return fail(listed.error());
    if (*listed) return std::move(**listed);
    if (!store.one_shot()) return unread_by_index(store, filter);
    auto searched = by_hits<std::vector<std::string>>(
        store, filter,
        [&](Connection& conn,
            const HitPlan& plan) -> Result<std::optional<std::vector<std::string>>> {
            auto read = read_hit_rows(conn, plan);
            if (!read) return fail(read.error());
            if (!*read) return std::optional<std::vector<std::string>>{};
            std::vector<std::string> ids;
            for (const auto& row : (*read)->rows)
                if (row.seen == 0) ids.emplace_back((*read)->id(row));
            return std::optional{std::move(ids)};
        });
    if (!searched) return fail(searched.error());
    if (*searched) return std::move(**searched);
    return unread_by_index(store, filter);
}

namespace {

Result<std::vector<std::string>> unread_by_index(store::Store& store, const MessageFilter& filter) {
    return with_index<std::vector<std::string>>(
        store, filter,
        [&](Connection&, const ListIndex& index,
            const IndexedFilter& indexed) -> Result<std::vector<std::string>> {
            std::vector<std::string> ids;
            const auto& rows = index.rows();
            for (std::uint32_t slot = 0; slot < rows.size(); ++slot) {
                const ListRow& row = rows[slot];
                if (row.live && row.seen == 0 && indexed.matches(slot, row)) ids.push_back(row.id);
            }
            return ids;
        },
        [&](Connection& conn) -> Result<std::vector<std::string>> {
            auto statements = with_search_tables(conn, filter);
            if (!statements) return fail(statements.error());
            return unread_by_statement(conn, *statements);
        });
}

}  // namespace

Result<DateRangeCount> count_in_date_range(store::Store& store, const MessageFilter& filter) {
    return with_index<DateRangeCount>(
        store, filter,
        [&](Connection&, const ListIndex& index,
            const IndexedFilter& indexed) -> Result<DateRangeCount> {
            DateRangeCount count;
            const auto& rows = index.rows();
            for (std::uint32_t slot = 0; slot < rows.size(); ++slot) {
                const ListRow& row = rows[slot];
                if (!row.live || !indexed.matches(slot, row)) continue;
                ++count.count;
                count.pinned += row.pinned;
            }
            return count;
        },
        [&](Connection& conn) { return count_by_statement(conn, filter); });
}

Result<std::vector<DateRangeMessage>> messages_in_date_range(store::Store& store,
                                                             const MessageFilter& filter,
                                                             bool skip_pinned) {
    std::string where = filter.where;
    if (skip_pinned) where += " AND pinned = 0";
    const std::string sql = "SELECT sum_json, uid, extra_json FROM messages WHERE " + where +
                            " ORDER BY account_id, folder_id, uid";
    return store.with_connection([&](Connection& conn) -> Result<std::vector<DateRangeMessage>> {
        auto stmt = prepare_filtered(conn, sql, filter.values);
        if (!stmt) return fail(stmt.error());
        return store::sql::collect_rows(*stmt, [](Statement& s) -> Result<DateRangeMessage> {
            DateRangeMessage m;
            auto summary = store::json_column<model::MessageSummary>(s, 0);
            if (!summary) return fail(summary.error());
            auto uid = s.column_int64(1);
            if (!uid) return fail(uid.error());
            auto extra = store::json_column<model::DetailExtra>(s, 2);
            if (!extra) return fail(extra.error());
            m.summary = std::move(*summary);
            m.uid = static_cast<std::uint32_t>(*uid);
            m.extra = std::move(*extra);
            return m;
        });
    });
}

Result<void> visit_inbox_senders(
    store::Store& store, std::optional<std::string_view> account_id,
    const std::function<void(std::string_view from, std::string_view subject)>& visit) {
    return store.with_connection([&](Connection& conn) -> Result<void> {
        const std::string sql = fmt::format(
            "SELECT COALESCE(json_extract(m.sum_json, '$.from.email'), ''), m.subject "
            "FROM messages m JOIN folders f ON f.id = m.folder_id "
            "WHERE m.deleted = 0 AND json_extract(f.data, '$.role') = 'inbox' "
            "AND (?1 IS NULL OR m.account_id = ?1) AND m.account_id NOT IN ({})",
            store::kDisabledAccountIdsSql);
        auto stmt = store::sql::prepare(conn, sql, account_id);
        if (!stmt) return fail(stmt.error());
        for (;;) {
            auto more = stmt->step();
            if (!more) return fail(more.error());
            if (!*more) return {};
            auto from = stmt->column_text(0);
            if (!from) return fail(from.error());
            auto subject = stmt->column_text(1);
            if (!subject) return fail(subject.error());
            visit(*from, *subject);
        }
    });
}

}  // namespace mail_core::search
