/*
 * Answers list views, date ranges and a walk over Inbox senders from the messages table. A paged
 * list or an unread view tries the narrow indexes first, then the search hits, and last the
 * general statements. An empty optional from one step hands over to the next, while an error ends
 * the call at once. The date-range functions and the sender walk run one statement each.
 */
#include "search/queries.h"

#include <fmt/format.h>

#include "search/strategies.h"
#include "store/account_sql.h"

namespace mail_core::search {

namespace {

// Runs `op(conn, plan)` in one read transaction when the filter has a plan
// over the narrow indexes (see list_plan); none when it has not.
template <class T, class Op>
Result<std::optional<T>> by_list_indexes(store::Store& store, const MessageFilter& filter,
                                         Op&& op) {
    // The plan is made and used on the same connection inside one transaction, so the data cannot
    // change between the two. Callers must tell apart an error, an empty optional (no plan) and an
    // answer.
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
    // The outer level is the Result, the inner one whether this way could answer. A page without
    // items is still an answer and ends the search for one.
    if (*listed) return std::move(**listed);
    // Searches: the rowids of the hits, then the narrow indexes as for the lists
    // (or, for few hits, the hits' own rows).
    auto searched = page_by_hits(store, query, filter);
    if (!searched) return fail(searched.error());
    if (*searched) return std::move(**searched);
    // Everything else (and files the search's tables cannot answer for): the
    // statements. The total and the page describe one state of the database:
    // one hold of the lock and one read transaction for both.
    return in_read_transaction<MessagePage>(store, [&](Connection& conn) -> Result<MessagePage> {
        auto statements =
            with_search_tables(conn, filter, query.threaded ? Target::plain : Target::scan);
        if (!statements) return fail(statements.error());
        // The scan also takes the filter itself, because it looks for a text condition there to
        // decide how a thread's matches are counted.
        return query.threaded ? page_by_statements(conn, query, *statements)
                              : page_by_scan(conn, query, filter, *statements);
    });
}

Result<std::vector<std::string>> unread_ids_in_view(store::Store& store, const MailboxRef& mailbox,
                                                    const std::optional<std::string>& search,
                                                    std::int64_t now) {
    // Built without the unread restriction; unread_by_statement adds `seen = 0` itself.
    MessageFilter filter = build_message_filter(mailbox, search, false, now);
    auto listed = by_list_indexes<std::vector<std::string>>(store, filter, unread_by_list_indexes);
    if (!listed) return fail(listed.error());
    if (*listed) return std::move(**listed);
    auto searched = unread_by_hits(store, filter);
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
        // Rendered with the plain terms, as in messages_in_date_range, so both select by the same
        // conditions. With 10 matches of which 3 are pinned, this gives 10 and 3, and skipping
        // pinned ones there returns 7 rows if nothing is written in between.
        return count_by_statement(conn, render(filter, Target::plain));
    });
}

Result<std::vector<DateRangeMessage>> messages_in_date_range(store::Store& store,
                                                             const MessageFilter& filter,
                                                             bool skip_pinned) {
    SqlWhere plain = render(filter, Target::plain);
    std::string where = plain.where;
    // Joined on without parentheses, so the filter's text must have no OR at its top level. The
    // term holds no placeholder, which keeps `plain.values` lined up by position.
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
        // ?1 appears twice but is bound once: as NULL it switches the account test off. The
        // disabled-account test stands apart from it, so naming a disabled account visits nothing.
        // The inner join leaves out messages whose folder row does not exist.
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
            // Errors here or below can come after earlier rows went to `visit`, so a failed call
            // may have visited part of the Inbox.
            if (!more) return fail(more.error());
            if (!*more) return {};
            auto from = stmt->column_text(0);
            if (!from) return fail(from.error());
            auto subject = stmt->column_text(1);
            if (!subject) return fail(subject.error());
            // Both arguments are views for the length of this call, so a visitor that keeps the
            // text must copy it. It runs while the statement is still open.
            visit(*from, *subject);
        }
    });
}

}  // namespace mail_core::search
