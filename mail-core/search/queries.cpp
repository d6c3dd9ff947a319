#include "search/queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <variant>

#include "model/message.h"
#include "store/account_sql.h"
#include "store/search_words.h"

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

}  // namespace

namespace {

// --- The plain statements ---------------------------------------------------------

// Whether row a comes before row b on a page: pinned first, then newest, then
// the larger id (as SQLite compares text).
template <class Row>
bool before_on_page(const Row& a, const Row& b) {
    if (a.pinned != b.pinned) return a.pinned > b.pinned;
    if (a.date != b.date) return a.date > b.date;
    return a.id > b.id;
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

// --- Lists over the narrow indexes ---------------------------------------------------

// A filter whose every condition the indexes messages_list and
// messages_thread_list hold (a role, folder, pinned, snoozed or everything
// mailbox, unread or not, within dates, without search text), restated over
// those columns alone: the folders it can list, and `where`/`values` for the
// rest. The folder roles and the disabled accounts
// are read from their tables once here rather than tested on every row.
struct ListPlan {
    std::vector<std::string> folders;
    // "folder_id IN (…) AND …" over unqualified messages columns.
    std::string where;
    std::vector<SqlValue> values;
    // The same without the folder term (" AND …", or empty), for rows whose
    // folder is already one of `folders`.
    std::string rest;
    std::vector<SqlValue> rest_values;
    // Whether `where` tests snooze_until (IS NULL or IS NOT NULL): a folder's
    // entries are then in the page's order within messages_list.
    bool snooze_fixed = false;
    // For a search (see HitPlan): what its hits were read from, part of the key
    // of a kept count.
    std::string hits_key;
    // `where` names one account's folders, not deleted, and tests no other
    // column: messages_account_folder, a third the size of messages_list, holds
    // every entry a count reads.
    bool account_entries = false;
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

// The distinct folder_id values `first` (the least) and then `next` (the least
// above the one before, bound as parameter `after`) find, a seek per folder
// rather than a read of every entry; none when one is not text.
Result<std::optional<std::vector<std::string>>> seek_folder_ids(Statement& first, Statement& next,
                                                                int after) {
    using Out = std::optional<std::vector<std::string>>;
    std::vector<std::string> ids;
    Statement* at = &first;
    for (;;) {
        auto more = at->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        const int type = sqlite3_column_type(at->raw(), 0);
        if (type == SQLITE_NULL && at == &first) break;  // no rows
        if (type != SQLITE_TEXT) return Out{};
        auto id = at->column_text(0);
        if (!id) return fail(id.error());
        ids.push_back(std::move(*id));
        next.reset();
        if (auto r = next.bind(after, ids.back()); !r) return fail(r.error());
        at = &next;
    }
    return Out{std::move(ids)};
}

// The distinct folder_id values of messages, found by seeking messages_list
// from one to the next; none when one is not text.
Result<std::optional<std::vector<std::string>>> stored_folder_ids(Connection& conn) {
    auto first = Statement::prepare(conn, "SELECT min(folder_id) FROM messages");
    if (!first) return fail(first.error());
    auto next = Statement::prepare(
        conn, "SELECT folder_id FROM messages WHERE folder_id > ?1 ORDER BY folder_id LIMIT 1");
    if (!next) return fail(next.error());
    return seek_folder_ids(*first, *next, 1);
}

// The distinct folder_id values of the messages of `account` that are not
// deleted, found by seeking messages_account_folder from one to the next; none
// when one is not text, or on a file without that index.
Result<std::optional<std::vector<std::string>>> account_folder_ids(Connection& conn,
                                                                   const std::string& account) {
    using Out = std::optional<std::vector<std::string>>;
    auto first =
        Statement::prepare(conn,
                           "SELECT min(folder_id) FROM messages INDEXED BY "
                           "messages_account_folder WHERE account_id = ?1 AND deleted = 0");
    if (!first) return Out{};
    auto next = Statement::prepare(
        conn,
        "SELECT folder_id FROM messages INDEXED BY messages_account_folder WHERE account_id = ?1 "
        "AND deleted = 0 AND folder_id > ?2 ORDER BY folder_id LIMIT 1");
    if (!next) return Out{};
    for (Statement* stmt : {&*first, &*next})
        if (auto r = stmt->bind(1, account); !r) return fail(r.error());
    return seek_folder_ids(*first, *next, 2);
}

Result<std::optional<ListPlan>> list_plan(Connection& conn, const MessageFilter& filter) {
    using Out = std::optional<ListPlan>;
    using Kind = Condition::Kind;
    ListPlan plan;
    std::optional<std::vector<std::string>> folders;
    std::optional<std::string> account;
    std::string rest;
    std::vector<SqlValue> rest_values;
    auto add = [&](std::string_view term) {
        rest += " AND ";
        rest += term;
    };
    // A term the narrow indexes hold as it is.
    auto add_term = [&](const Condition& c) {
        SqlWhere term = render(c, Target::plain);
        add(term.where);
        for (auto& v : term.values) rest_values.push_back(std::move(v));
    };
    bool nothing = false;
    bool not_deleted = false;
    bool other_columns = false;
    for (const Condition& c : filter.conditions) {
        if (c.kind != Kind::not_deleted && c.kind != Kind::account_is &&
            c.kind != Kind::enabled_account)
            other_columns = true;
        switch (c.kind) {
            case Kind::not_deleted:
                not_deleted = true;
                add_term(c);
                break;
            case Kind::not_snoozed:
            case Kind::snoozed:
                plan.snooze_fixed = true;
                add_term(c);
                break;
            case Kind::account_is:
                account = c.text;
                add_term(c);
                break;
            case Kind::pinned:
            case Kind::seen_is:
            case Kind::date_at_least:
            case Kind::date_before:
                add_term(c);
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
    if (!folders && account) {
        // The account's own folders: not every folder's entries are read.
        auto own = account_folder_ids(conn, *account);
        if (!own) return fail(own.error());
        if (*own) {
            folders = std::move(**own);
            plan.account_entries = not_deleted && !other_columns;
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
    plan.rest = std::move(rest);
    plan.rest_values = std::move(rest_values);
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
    std::string key = plan.where + '\0' + plan.hits_key;
    append_key_values(key, plan.values);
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
        auto count = prepare_filtered(
            conn,
            std::string("SELECT COUNT(*) FROM messages ") +
                (plan.account_entries ? "INDEXED BY messages_account_folder " : "") + "WHERE " +
                where,
            plan.values);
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
    // Unless the plan fixes snooze_until, each folder's snoozed and other entries
    // are read apart: the others come in the page's order off messages_list (and
    // the walk stops after `keep` of them), the few snoozed ones are sorted.
    std::vector<std::string_view> snooze_parts = {""};
    if (!plan.snooze_fixed)
        snooze_parts = {" AND m.snooze_until IS NULL", " AND m.snooze_until IS NOT NULL"};
    // A compound SELECT has at most 500 terms: past this many folders, one walk
    // over all of them, sorted.
    constexpr std::size_t kMaxWalks = 400;
    std::vector<std::string> folders = plan.folders;
    std::string folder_term = "m.folder_id = ?";
    const bool walk_all = folders.size() * snooze_parts.size() > kMaxWalks;
    if (walk_all) {
        folders = {std::string()};
        folder_term = "? = ''";  // bound to the empty text: every folder of the plan
        snooze_parts = {""};
    }
    for (const auto& folder : folders) {
        for (std::string_view snooze : snooze_parts) {
            if (!page_sql.empty()) page_sql += "\nUNION ALL ";
            // A walk of one folder of the plan tests the rest of its terms; the
            // walk over all of them (and the look into a row's thread) the whole.
            page_sql +=
                "SELECT * FROM (SELECT m.rowid AS rid, m.pinned AS p, m.date AS d, m.id AS i FROM "
                "messages m WHERE " +
                folder_term + std::string(snooze) + (walk_all ? " AND " + where : plan.rest) +
                newest + " ORDER BY m.pinned DESC, m.date DESC, m.id DESC LIMIT ?)";
            page_values.emplace_back(folder);
            const auto& own = walk_all ? plan.values : plan.rest_values;
            page_values.insert(page_values.end(), own.begin(), own.end());
            if (query.threaded)
                page_values.insert(page_values.end(), plan.values.begin(), plan.values.end());
            page_values.emplace_back(keep);
        }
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

// The unread ids of a plan, off its entries of messages_list.
Result<std::vector<std::string>> unread_by_list_indexes(Connection& conn, const ListPlan& plan) {
    if (plan.folders.empty()) return std::vector<std::string>{};
    auto stmt = prepare_filtered(
        conn, "SELECT id FROM messages WHERE " + plan.where + " AND seen = 0", plan.values);
    if (!stmt) return fail(stmt.error());
    return store::sql::collect_text_column(*stmt);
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
    // Calls `visit(rowid)` for each rowid of the set, in ascending order.
    template <class F>
    void for_each(F&& visit) const {
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            for (std::uint64_t word = bits_[i]; word != 0; word &= word - 1) {
                const auto bit = static_cast<std::uint64_t>(__builtin_ctzll(word));
                visit(static_cast<std::int64_t>(static_cast<std::uint64_t>(low_) + i * 64 + bit));
            }
        }
    }

  private:
    std::int64_t low_;
    std::uint64_t size_;
    std::vector<std::uint64_t> bits_;
};

// orvanta_hit(rowid): whether `rowid` is among the hits of the search the
// connection runs (KeptHits::Searching), so that a statement over the narrow
// indexes tests each entry's rowid before it reads a column of the row.
void hit_function(sqlite3_context* ctx, int, sqlite3_value** argv);

// The rowid sets of the last sources a connection read, kept with it (as its
// client data) while the file stays as it was read: the tool asks one search
// of every account in turn, and a window refreshes a search again and again.
// Any write, of this connection or another, reads them again.
class KeptHits {
  public:
    static Result<KeptHits*> of(Connection& conn) {
        auto* kept = static_cast<KeptHits*>(sqlite3_get_clientdata(conn.raw(), kName));
        if (kept == nullptr) {
            kept = new KeptHits;
            sqlite3_set_clientdata(conn.raw(), kName, kept,
                                   [](void* p) { delete static_cast<KeptHits*>(p); });
            if (int rc = sqlite3_create_function_v2(conn.raw(), "orvanta_hit", 1,
                                                    SQLITE_UTF8 | SQLITE_DIRECTONLY, kept,
                                                    hit_function, nullptr, nullptr, nullptr);
                rc != SQLITE_OK)
                return store::sql::db_fail(sqlite3_errstr(rc));
        }
        return kept;
    }

    // The hits orvanta_hit() tests while it lives.
    class Searching {
      public:
        Searching(KeptHits& kept, const RowidSet& hits) : kept_(kept) { kept_.searching_ = &hits; }
        ~Searching() { kept_.searching_ = nullptr; }
        Searching(const Searching&) = delete;
        Searching& operator=(const Searching&) = delete;

      private:
        KeptHits& kept_;
    };
    bool hit(std::int64_t rowid) const { return searching_ != nullptr && searching_->has(rowid); }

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
            if (entry.sql == source.sql && entry.values == source.values) return &entry.rows;
        auto stmt = prepare_filtered(conn, source.sql, source.values);
        if (!stmt) return fail(stmt.error());
        RowidSet rows(low, high);
        for (;;) {
            auto more = stmt->step();
            if (!more) return fail(more.error());
            if (!*more) break;
            rows.add(sqlite3_column_int64(stmt->raw(), 0));
        }
        if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
        entries_.push_back(Entry{source.sql, source.values, std::move(rows)});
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
        std::vector<SqlValue> values;
        RowidSet rows;
    };
    State state_;
    std::vector<Entry> entries_;
    const RowidSet* searching_ = nullptr;
};

void hit_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* kept = static_cast<const KeptHits*>(sqlite3_user_data(ctx));
    sqlite3_result_int(ctx, kept->hit(sqlite3_value_int64(argv[0])) ? 1 : 0);
}

// A search whose terms all have rowid sources (rowid_sources) over a filter the
// narrow indexes hold otherwise: the rows are those of `list` whose rowid is in
// `hits` (its `where` ends with the term orvanta_hit(rowid), which holds while
// the plan's Searching lives).
struct HitPlan {
    ListPlan list;
    RowidSet hits;
    KeptHits* kept = nullptr;
    // More than kFewHits hits, in one rowid of kDenseHits or more: the lists'
    // statements over the narrow indexes, with the hit term, answer; fewer are
    // visited one by one. A visit reads a page of the table (its wide rows are
    // about a page each), where a walk reads dozens of index entries per page:
    // past a hit in a few hundred rows, reading every entry of the mailbox costs
    // less.
    bool dense() const {
        return hits.count() > kFewHits && hits.count() * kDenseHits >= hits.span();
    }
    static constexpr std::uint64_t kDenseHits = 128;
    static constexpr std::uint64_t kFewHits = 64;
};

// The hit plan of a filter; none when it has no such term, another condition
// the narrow indexes do not hold, or the search's tables cannot answer exactly
// (a summary listed as odd, or no tables yet).
Result<std::optional<HitPlan>> hit_plan(Connection& conn, const MessageFilter& filter) {
    using Out = std::optional<HitPlan>;
    MessageFilter rest;
    std::vector<const Condition*> searched;
    for (const Condition& c : filter.conditions) {
        if (rowid_sources(c, false).empty()) {
            rest.conditions.push_back(c);
        } else {
            searched.push_back(&c);
        }
    }
    if (searched.empty()) return Out{};
    auto exact = search_tables_exact(conn);
    if (!exact) return fail(exact.error());
    if (!*exact) return Out{};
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
    auto kept = KeptHits::of(conn);
    if (!kept) return fail(kept.error());
    const bool words = store::has_search_words(conn);
    std::optional<RowidSet> hits;
    ListPlan& plan = **list;
    for (const Condition* c : searched) {
        RowidSet these(low, top);
        for (const auto& source : rowid_sources(*c, words)) {
            auto rows = (*kept)->rowids(conn, source, low, top);
            if (!rows) return fail(rows.error());
            these.add_all(**rows);
            plan.hits_key += source.sql;
            append_key_values(plan.hits_key, source.values);
            plan.hits_key += '\1';
        }
        if (!hits) {
            hits.emplace(std::move(these));
        } else {
            hits->keep_only(these);
        }
    }
    plan.where += " AND orvanta_hit(rowid)";
    plan.rest += " AND orvanta_hit(rowid)";
    return Out{HitPlan{std::move(plan), std::move(*hits), *kept}};
}

// A row of a hit plan with what a page orders, groups and counts it by.
struct HitRow {
    std::int64_t rowid = 0;
    std::int64_t pinned = 0;
    std::int64_t date = 0;
    std::int64_t seen = 0;
    std::string id;
};

// The (account_id, thread_id) group of a hit row: its two texts, each led by its length.
using ThreadKey = std::string;

// The rows of a plan with few hits, each looked up by its rowid, in groups of
// one (account_id, thread_id): `on_thread(rows)` is called once for each group.
// False when a row holds a value whose order or grouping SQLite decides
// otherwise than these rows can say (an id, account or thread that is not text,
// a pinned, date or seen that is not an integer): the statements answer then.
template <class OnThread>
Result<bool> for_each_hit_thread(Connection& conn, const HitPlan& plan, OnThread&& on_thread) {
    if (plan.list.folders.empty()) return true;
    auto stmt = prepare_filtered(conn,
                                 "SELECT account_id, thread_id, pinned, date, seen, id FROM "
                                 "messages WHERE rowid = ?1 AND " +
                                     plan.list.where,
                                 {});
    if (!stmt) return fail(stmt.error());
    if (auto r = bind_values(*stmt, plan.list.values, 2); !r) return fail(r.error());
    sqlite3_stmt* raw = stmt->raw();
    std::vector<std::pair<ThreadKey, HitRow>> found;
    bool exact = true;
    Result<void> failed;
    plan.hits.for_each([&](std::int64_t rowid) {
        if (!exact || !failed) return;
        stmt->reset();
        if (auto r = stmt->bind(1, rowid); !r) {
            failed = fail(r.error());
            return;
        }
        auto more = stmt->step();
        if (!more) {
            failed = fail(more.error());
            return;
        }
        if (!*more) return;
        for (int col : {0, 1, 5})
            if (sqlite3_column_type(raw, col) != SQLITE_TEXT) exact = false;
        for (int col : {2, 3, 4})
            if (sqlite3_column_type(raw, col) != SQLITE_INTEGER) exact = false;
        if (!exact) return;
        ThreadKey key;
        for (int col : {0, 1}) {
            const auto size = static_cast<std::uint32_t>(sqlite3_column_bytes(raw, col));
            key.append(reinterpret_cast<const char*>(&size), sizeof size);
            key.append(reinterpret_cast<const char*>(sqlite3_column_text(raw, col)), size);
        }
        HitRow row;
        row.rowid = rowid;
        row.pinned = sqlite3_column_int64(raw, 2);
        row.date = sqlite3_column_int64(raw, 3);
        row.seen = sqlite3_column_int64(raw, 4);
        row.id.assign(reinterpret_cast<const char*>(sqlite3_column_text(raw, 5)),
                      static_cast<std::size_t>(sqlite3_column_bytes(raw, 5)));
        found.emplace_back(std::move(key), std::move(row));
    });
    if (!failed) return fail(failed.error());
    if (!exact) return false;
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HitRow> group;
    for (std::size_t i = 0; i < found.size();) {
        group.clear();
        std::size_t j = i;
        for (; j < found.size() && found[j].first == found[i].first; ++j)
            group.push_back(std::move(found[j].second));
        on_thread(group);
        i = j;
    }
    return true;
}

// The page of a plan with few hits, from their rows: the same answers as
// page_by_statements. None when the rows cannot be ordered here (see
// for_each_hit_thread).
Result<std::optional<MessagePage>> page_by_few_hits(Connection& conn, const ListQuery& query,
                                                    const HitPlan& plan) {
    using Out = std::optional<MessagePage>;
    struct Item {
        HitRow row;
        std::int64_t in_thread = 0;
        std::int64_t unread = 0;
    };
    auto before = [](const Item& a, const Item& b) { return before_on_page(a.row, b.row); };
    // LIMIT below zero is no limit and OFFSET below zero none, as in SQLite.
    const std::uint64_t first = query.offset <= 0 ? 0 : static_cast<std::uint64_t>(query.offset);
    const bool bounded = query.limit >= 0;
    std::uint64_t keep = 0;
    if (bounded && __builtin_add_overflow(first, static_cast<std::uint64_t>(query.limit), &keep))
        keep = std::numeric_limits<std::uint64_t>::max();
    // The best `keep` items so far as a heap whose top is the last of them.
    std::vector<Item> best;
    std::int64_t total = 0;
    auto offer = [&](const HitRow& row, std::int64_t in_thread, std::int64_t unread) {
        ++total;
        if (bounded && best.size() >= keep) {
            if (keep == 0 || !before_on_page(row, best.front().row)) return;
            std::pop_heap(best.begin(), best.end(), before);
            best.back() = Item{row, in_thread, unread};
        } else {
            best.push_back(Item{row, in_thread, unread});
        }
        if (bounded) std::push_heap(best.begin(), best.end(), before);
    };
    auto exact = for_each_hit_thread(conn, plan, [&](const std::vector<HitRow>& rows) {
        const auto in_thread = static_cast<std::int64_t>(rows.size());
        std::int64_t unread = 0;
        for (const auto& r : rows) unread += r.seen == 0 ? 1 : 0;
        if (!query.threaded) {
            for (const auto& r : rows) offer(r, in_thread, unread);
            return;
        }
        // A thread's item is its newest row, then the one with the larger id.
        const HitRow* head = &rows.front();
        for (const auto& r : rows)
            if (r.date > head->date || (r.date == head->date && r.id > head->id)) head = &r;
        offer(*head, in_thread, unread);
    });
    if (!exact) return fail(exact.error());
    if (!*exact) return Out{};
    std::sort(best.begin(), best.end(), before);

    MessagePage page;
    page.total = total;
    if (first >= best.size()) return Out{std::move(page)};
    auto stmt = Statement::prepare(conn, "SELECT sum_json FROM messages WHERE rowid = ?1");
    if (!stmt) return fail(stmt.error());
    page.items.reserve(best.size() - first);
    for (std::size_t i = first; i < best.size(); ++i) {
        const Item& item = best[i];
        stmt->reset();
        if (auto r = stmt->bind(1, item.row.rowid); !r) return fail(r.error());
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) return store::sql::db_fail("a listed message row is missing");
        auto summary = store::json_column<model::MessageSummary>(*stmt, 0);
        if (!summary) return fail(summary.error());
        summary->thread_count = item.in_thread;
        if (query.threaded && item.unread > 0) summary->seen = false;
        page.items.push_back(std::move(*summary));
    }
    return Out{std::move(page)};
}

// The unread ids of a plan with few hits; none as for page_by_few_hits.
Result<std::optional<std::vector<std::string>>> unread_by_few_hits(Connection& conn,
                                                                   const HitPlan& plan) {
    std::vector<std::string> ids;
    auto exact = for_each_hit_thread(conn, plan, [&](const std::vector<HitRow>& rows) {
        for (const auto& r : rows)
            if (r.seen == 0) ids.push_back(r.id);
    });
    if (!exact) return fail(exact.error());
    if (!*exact) return std::optional<std::vector<std::string>>{};
    return std::optional{std::move(ids)};
}

// Runs `op(conn, plan)` in one read transaction when the filter has a hit plan,
// with orvanta_hit() testing its hits; none when it has not or `op` cannot
// answer.
template <class T, class Op>
Result<std::optional<T>> by_hits(store::Store& store, const MessageFilter& filter, Op&& op) {
    return in_read_transaction<std::optional<T>>(
        store, [&](Connection& c) -> Result<std::optional<T>> {
            auto plan = hit_plan(c, filter);
            if (!plan) return fail(plan.error());
            if (!*plan) return std::optional<T>{};
            KeptHits::Searching searching(*(*plan)->kept, (*plan)->hits);
            return op(c, **plan);
        });
}

}  // namespace

Result<MessagePage> list_message_page(store::Store& store, const ListQuery& query,
                                      std::int64_t now) {
    MessageFilter filter =
        build_message_filter(query.mailbox, query.search, query.unread_only, now);
    // Lists of a folder or a role: the narrow indexes answer them, in the list's
    // order, at once after another program's write.
    auto listed =
        by_list_indexes<MessagePage>(store, filter, [&](Connection& conn, const ListPlan& plan) {
            return page_by_list_indexes(store, conn, query, plan);
        });
    if (!listed) return fail(listed.error());
    if (*listed) return std::move(**listed);
    // Searches: the rowids of the hits, then the narrow indexes as for the lists
    // (or, for few hits, the hits' own rows).
    auto searched = by_hits<MessagePage>(
        store, filter,
        [&](Connection& conn, const HitPlan& plan) -> Result<std::optional<MessagePage>> {
            if (!plan.dense()) return page_by_few_hits(conn, query, plan);
            auto page = page_by_list_indexes(store, conn, query, plan.list);
            if (!page) return fail(page.error());
            return std::optional{std::move(*page)};
        });
    if (!searched) return fail(searched.error());
    if (*searched) return std::move(**searched);
    // Everything else (and files the search's tables cannot answer for): the
    // statements. The total and the page describe one state of the database:
    // one hold of the lock and one read transaction for both.
    return in_read_transaction<MessagePage>(store, [&](Connection& conn) -> Result<MessagePage> {
        auto statements =
            with_search_tables(conn, filter, query.threaded ? Target::plain : Target::scan);
        if (!statements) return fail(statements.error());
        return query.threaded ? page_by_statements(conn, query, *statements)
                              : page_by_scan(conn, query, filter, *statements);
    });
}

Result<std::vector<std::string>> unread_ids_in_view(store::Store& store, const MailboxRef& mailbox,
                                                    const std::optional<std::string>& search,
                                                    std::int64_t now) {
    MessageFilter filter = build_message_filter(mailbox, search, false, now);
    auto listed = by_list_indexes<std::vector<std::string>>(store, filter, unread_by_list_indexes);
    if (!listed) return fail(listed.error());
    if (*listed) return std::move(**listed);
    auto searched = by_hits<std::vector<std::string>>(
        store, filter,
        [&](Connection& conn,
            const HitPlan& plan) -> Result<std::optional<std::vector<std::string>>> {
            if (!plan.dense()) return unread_by_few_hits(conn, plan);
            auto ids = unread_by_list_indexes(conn, plan.list);
            if (!ids) return fail(ids.error());
            return std::optional{std::move(*ids)};
        });
    if (!searched) return fail(searched.error());
    if (*searched) return std::move(**searched);
    return in_read_transaction<std::vector<std::string>>(
        store, [&](Connection& conn) -> Result<std::vector<std::string>> {
            auto statements = with_search_tables(conn, filter, Target::plain);
            if (!statements) return fail(statements.error());
            return unread_by_statement(conn, *statements);
        });
}

Result<DateRangeCount> count_in_date_range(store::Store& store, const MessageFilter& filter) {
    return in_read_transaction<DateRangeCount>(store, [&](Connection& conn) {
        return count_by_statement(conn, render(filter, Target::plain));
    });
}

Result<std::vector<DateRangeMessage>> messages_in_date_range(store::Store& store,
                                                             const MessageFilter& filter,
                                                             bool skip_pinned) {
    SqlWhere plain = render(filter, Target::plain);
    std::string where = plain.where;
    if (skip_pinned) where += " AND pinned = 0";
    const std::string sql = "SELECT sum_json, uid, extra_json FROM messages WHERE " + where +
                            " ORDER BY account_id, folder_id, uid";
    return store.with_connection([&](Connection& conn) -> Result<std::vector<DateRangeMessage>> {
        auto stmt = prepare_filtered(conn, sql, plain.values);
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
