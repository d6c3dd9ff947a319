// The strategies behind the list queries of search/queries.h, one file each:
// the plain statements (statements.cpp), the walks over the narrow indexes
// (walks.cpp) with their thread counts (counting.cpp), and the searches over
// the rowids of their hits (hits.cpp). Every strategy answers as the plain
// statements do; ListDifferential (search/tests) holds them to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/message.h"
#include "result.h"
#include "search/filter.h"
#include "search/mailbox.h"
#include "search/queries.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace mail_core::search {

using store::sql::Connection;
using store::sql::Statement;

// --- Shared by the strategies (statements.cpp) ---------------------------------

// Binds `values` to the parameters from `first` on.
Result<void> bind_values(Statement& stmt, const std::vector<SqlValue>& values, int first = 1);

// Appends `values` to the key of a kept result, each told apart by its type.
void append_key_values(std::string& key, const std::vector<SqlValue>& values);

// `sql` prepared with `values` bound from the first parameter on.
Result<Statement> prepare_filtered(Connection& conn, const std::string& sql,
                                   const std::vector<SqlValue>& values);

// Whether the search's tables answer exactly: while no summary is listed as
// odd and no row another program wrote waits for this program's next write to
// bring them up to date (search_stale, store/schema.h). A file whose migration
// another program held off has no search tables yet: the plain terms answer
// for it.
Result<bool> search_tables_exact(Connection& conn);

// Whether row a comes before row b on a page: pinned first, then newest, then
// the larger id (as SQLite compares text).
template <class Row>
bool before_on_page(const Row& a, const Row& b) {
    if (a.pinned != b.pinned) return a.pinned > b.pinned;
    if (a.date != b.date) return a.date > b.date;
    return a.id > b.id;
}

// Runs `run(conn)` in one read transaction (the caller's, when one is open).
template <class T, class Run>
Result<T> in_read_transaction(store::Store& store, Run&& run) {
    return store.with_connection([&](Connection& conn) -> Result<T> {
        if (conn.in_transaction()) return run(conn);
        return store::sql::in_transaction(conn, store::sql::TxMode::deferred, run);
    });
}

// --- The plain statements (statements.cpp) -------------------------------------

// The filter rendered for `target`, or through the search's tables (see
// Target::indexed) when it reads them and they answer exactly
// (search_tables_exact).
Result<SqlWhere> with_search_tables(Connection& conn, const MessageFilter& filter, Target target);

// The statements the list is defined by; used where neither the narrow indexes
// nor the search's tables can answer.
Result<MessagePage> page_by_statements(Connection& conn, const ListQuery& query,
                                       const SqlWhere& filter);

// The flat list of the statements: one pass over the matching rows, with the
// guarded terms of the filter, reads the order keys of each row (its id only when
// it can enter the page) and keeps the page's; the page's summaries are then read
// by rowid. The same result as page_by_statements with `threaded` off.
Result<model::MessagePage> page_by_scan(Connection& conn, const ListQuery& query,
                                        const MessageFilter& filter, const SqlWhere& scan);

Result<std::vector<std::string>> unread_by_statement(Connection& conn, const SqlWhere& filter);

Result<DateRangeCount> count_by_statement(Connection& conn, const SqlWhere& filter);

// --- Walks over the narrow indexes (walks.cpp, counting.cpp) ---------------------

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

// The plan of a filter whose every condition the narrow indexes hold; none
// for any other filter, or when a value it reads is not text.
Result<std::optional<ListPlan>> list_plan(Connection& conn, const MessageFilter& filter);

// The page of a list with a plan, from index entries only but for the page's
// own summaries. Each folder's matching rows are read in the list's order
// straight off messages_list (one range of it per folder, no sort), at most
// offset + limit of them, and the folders' runs are merged. Threaded, a row
// enters only when no matching row of its thread is newer (a look into the few
// entries of its thread in messages_thread_list), which makes it the thread's
// item. The totals and thread counts read index entries. The same answers as
// page_by_statements.
Result<MessagePage> page_by_list_indexes(store::Store& store, Connection& conn,
                                         const ListQuery& query, const ListPlan& plan);

// The unread ids of a plan, off its entries of messages_list.
Result<std::vector<std::string>> unread_by_list_indexes(Connection& conn, const ListPlan& plan);

// The number of threads among the plan's rows (one pass over their entries in
// messages_list), kept with the store while the file stays as it was counted:
// lists of one view asked again and again (every refresh of the window) count
// its threads once, and any write, of this program or another, counts again.
Result<std::int64_t> kept_thread_count(store::Store& store, Connection& conn, const ListPlan& plan);

// --- Searches over the rowids of their hits (hits.cpp) ----------------------------

// The page of a search whose terms all read rowids from the search's tables,
// in one read transaction; none for any other filter, or when the search's
// tables cannot answer exactly.
Result<std::optional<MessagePage>> page_by_hits(store::Store& store, const ListQuery& query,
                                                const MessageFilter& filter);

// The unread ids of such a search; none as for page_by_hits.
Result<std::optional<std::vector<std::string>>> unread_by_hits(store::Store& store,
                                                               const MessageFilter& filter);

}  // namespace mail_core::search
