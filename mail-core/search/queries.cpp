#include "search/queries.h"

#include "model/message.h"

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

}  // namespace

Result<MessageListPage> list_message_page(store::Store& store, const ListQuery& query,
                                          std::int64_t now) {
    MessageFilter filter =
        build_message_filter(query.mailbox, query.search, query.unread_only, now);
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

    // One hold of the lock for both statements: the total and the page describe
    // the same state of the database.
    return store.with_connection([&](Connection& conn) -> Result<MessageListPage> {
        MessageListPage page;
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
    });
}

Result<std::vector<std::string>> unread_ids_in_view(store::Store& store, const MailboxRef& mailbox,
                                                    const std::optional<std::string>& search,
                                                    std::int64_t now) {
    MessageFilter filter = build_message_filter(mailbox, search, false, now);
    const std::string sql = "SELECT id FROM messages WHERE (" + filter.where + ") AND seen = 0";
    return store.with_connection([&](Connection& conn) -> Result<std::vector<std::string>> {
        auto stmt = prepare_filtered(conn, sql, filter.values);
        if (!stmt) return fail(stmt.error());
        return store::sql::collect_text_column(*stmt);
    });
}

Result<DateRangeCount> count_in_date_range(store::Store& store, const MessageFilter& filter) {
    const std::string sql =
        "SELECT COUNT(*), COALESCE(SUM(pinned), 0) FROM messages WHERE " + filter.where;
    return store.with_connection([&](Connection& conn) -> Result<DateRangeCount> {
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
    });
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

}  // namespace mail_core::search
