// The searches over the rowids of their hits (see search/strategies.h): the hit
// sets read from the search's tables, kept per connection, and the pages of
// searches with few hits read off the hits' own rows.

#include <algorithm>
#include <limits>

#include "search/strategies.h"
#include "store/search_words.h"

namespace mail_core::search {

namespace {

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

Result<std::optional<MessagePage>> page_by_hits(store::Store& store, const ListQuery& query,
                                                const MessageFilter& filter) {
    return by_hits<MessagePage>(
        store, filter,
        [&](Connection& conn, const HitPlan& plan) -> Result<std::optional<MessagePage>> {
            if (!plan.dense()) return page_by_few_hits(conn, query, plan);
            auto page = page_by_list_indexes(store, conn, query, plan.list);
            if (!page) return fail(page.error());
            return std::optional{std::move(*page)};
        });
}

Result<std::optional<std::vector<std::string>>> unread_by_hits(store::Store& store,
                                                               const MessageFilter& filter) {
    return by_hits<std::vector<std::string>>(
        store, filter,
        [&](Connection& conn,
            const HitPlan& plan) -> Result<std::optional<std::vector<std::string>>> {
            if (!plan.dense()) return unread_by_few_hits(conn, plan);
            auto ids = unread_by_list_indexes(conn, plan.list);
            if (!ids) return fail(ids.error());
            return std::optional{std::move(*ids)};
        });
}

}  // namespace mail_core::search
