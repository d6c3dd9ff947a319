/*
 * Each row keeps the whole item as JSON in data and repeats its status and send time in columns,
 * so that SQL can filter and sort on them. The loads decode data alone, so a statement that
 * changes one of those columns has to write matching JSON with it. Claim moves a pending row to
 * sending, and retry moves a failed one back to pending. Claim, retry and cancel name the state
 * they expect in the WHERE clause, and the count of changed rows tells the caller whether it held.
 */
#include "store/outbox.h"

#include <fmt/format.h>

namespace mail_core::store {

namespace {

Result<model::OutboxItem> read_item(sql::Statement& s) {
    return json_column<model::OutboxItem>(s, 0);
}

// The statements passed here select by primary key, so the count is 0 or 1. A 0 means the row is
// gone or in another state, which gives false and not an error.
Result<bool> one_row_changed(const Result<std::int64_t>& n) {
    if (!n) return fail(n.error());
    return *n == 1;
}

}  // namespace

Result<void> upsert_outbox_item(Store& store, std::string_view account_id,
                                const model::OutboxItem& item) {
    auto data = TRY(model::encode_outbox_item(item));
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        // On a conflict the row keeps the account_id it was first stored with. The current status
        // is not tested here, unlike in claim and retry.
        TRY(sql::execute(c,
                         "INSERT INTO outbox(id, account_id, send_at, status, data) "
                         "VALUES(?1,?2,?3,?4,?5)\n"
                         "             ON CONFLICT(id) DO UPDATE SET send_at = "
                         "excluded.send_at, status = excluded.status, data = excluded.data",
                         item.id, account_id, item.send_at, model::json::enum_text(item.status),
                         data));
        return {};
    });
}

Result<std::optional<model::OutboxItem>> load_outbox_item(Store& store, std::string_view id) {
    return store.with_connection(
        [&](sql::Connection& c) -> Result<std::optional<model::OutboxItem>> {
            auto stmt = TRY(sql::prepare(c, "SELECT data FROM outbox WHERE id = ?1", id));
            return sql::first_row(stmt, read_item);
        });
}

Result<std::vector<model::OutboxItem>> load_unsent_outbox(Store& store) {
    return store.with_connection([](sql::Connection& c) -> Result<std::vector<model::OutboxItem>> {
        // Pending, sending and failed items all come back, so a caller that wants only the due
        // ones has to look at status itself.
        auto stmt =
            TRY(sql::prepare(c, "SELECT data FROM outbox WHERE status != 'sent' ORDER BY send_at"));
        return sql::collect_rows(stmt, read_item);
    });
}

Result<bool> claim_outbox_item(Store& store, model::OutboxItem item) {
    item.status = model::OutboxStatus::sending;
    auto data = TRY(model::encode_outbox_item(item));
    return store.with_connection([&](sql::Connection& c) {
        // When two callers claim the same pending item, the first changes 1 row and gets true; the
        // second then finds 'sending', changes 0 rows and gets false. The JSON written is the
        // caller's copy with the new status, not an edit of the stored text.
        return one_row_changed(sql::execute(
            c,
            "UPDATE outbox SET status = 'sending', data = ?2 WHERE id = ?1 AND status = 'pending'",
            item.id, data));
    });
}

Result<void> delete_outbox_item(Store& store, std::string_view id) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        TRY(sql::execute(c, "DELETE FROM outbox WHERE id = ?1", id));
        return {};
    });
}

Result<bool> retry_outbox_item(Store& store, model::OutboxItem item, std::int64_t now) {
    item.status = model::OutboxStatus::pending;
    item.error.reset();
    // The same time goes into the JSON and, below, into the send_at column, so the sort order
    // agrees with the loaded item.
    item.send_at = now;
    auto data = TRY(model::encode_outbox_item(item));
    return store.with_connection([&](sql::Connection& c) {
        return one_row_changed(sql::execute(c,
                                            "UPDATE outbox SET status = 'pending', send_at = ?2, "
                                            "data = ?3 WHERE id = ?1 AND status = 'failed'",
                                            item.id, now, data));
    });
}

Result<bool> cancel_outbox_item(Store& store, std::string_view id) {
    return store.with_connection([&](sql::Connection& c) {
        // An item in the sending state is left alone and gives false.
        return one_row_changed(sql::execute(
            c, "DELETE FROM outbox WHERE id = ?1 AND status IN ('pending', 'failed')", id));
    });
}

// Any row in 'sending' counts as interrupted, so a call during a live send would mark that one
// failed too.
Result<std::vector<model::OutboxItem>> fail_interrupted_sends(Store& store) {
    return store.with_connection([](sql::Connection& c) -> Result<std::vector<model::OutboxItem>> {
        // The texts are copied out and the SELECT's scope ends before the first UPDATE, so the
        // loop does not change the table under an open read.
        std::vector<std::string> texts;
        {
            auto stmt = TRY(sql::prepare(c, "SELECT data FROM outbox WHERE status = 'sending'"));
            texts = TRY(sql::collect_text_column(stmt));
        }
        std::vector<model::OutboxItem> items;
        items.reserve(texts.size());
        for (const auto& text : texts) {
            auto item = model::decode_outbox_item(text);
            // One undecodable item ends the call with an error instead of being skipped.
            if (!item) return sql::db_fail(fmt::format("column 0 (data): {}", item.error()));
            item->status = model::OutboxStatus::failed;
            item->error = std::string(kInterruptedSendError);
            auto data = TRY(model::encode_outbox_item(*item));
            TRY(sql::execute(c, "UPDATE outbox SET status = 'failed', data = ?2 WHERE id = ?1",
                             item->id, data));
            items.push_back(std::move(*item));
        }
        return items;
    });
}

}  // namespace mail_core::store
