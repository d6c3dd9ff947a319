// The lists the narrow indexes hold (see search/strategies.h): the plan of a
// filter over messages_list and messages_thread_list, and the walks of its
// folders that read a page in the list's order.

#include <algorithm>

#include "search/strategies.h"
#include "store/account_sql.h"

namespace mail_core::search {

namespace {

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

}  // namespace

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
            case Kind::seen_is:
                // Read bound; unread as the plain literal, since the planner
                // reads messages_unread, a partial index, only for a term it sees.
                if (c.number != 0) {
                    add("seen = ?");
                    rest_values.emplace_back(c.number);
                    break;
                }
                add_term(c);
                break;
            case Kind::pinned:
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

// The unread ids of a plan, off its entries of messages_list.
Result<std::vector<std::string>> unread_by_list_indexes(Connection& conn, const ListPlan& plan) {
    if (plan.folders.empty()) return std::vector<std::string>{};
    auto stmt = prepare_filtered(
        conn, "SELECT id FROM messages WHERE " + plan.where + " AND seen = 0", plan.values);
    if (!stmt) return fail(stmt.error());
    return store::sql::collect_text_column(*stmt);
}

}  // namespace mail_core::search
