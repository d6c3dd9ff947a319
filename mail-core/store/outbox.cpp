#include "store/outbox.h"

#include <fmt/format.h>

namespace mail_core::store {

namespace {

Result<OutboxItem> read_item(sql::Statement& s) {
    return json_column<OutboxItem>(s, 0);
}

Result<bool> one_row_changed(const Result<std::int64_t>& n) {
    if (!n) return fail(n.error());
    return *n == 1;
}

}  // namespace

Result<void> upsert_outbox_item(Store& store, std::string_view account_id, const OutboxItem& item) {
    auto data = encode_outbox_item(item);
    if (!data) return fail(data.error());
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        auto r =
            sql::execute(c,
                         "INSERT INTO outbox(id, account_id, send_at, status, data) "
                         "VALUES(?1,?2,?3,?4,?5)\n"
                         "             ON CONFLICT(id) DO UPDATE SET send_at = "
                         "excluded.send_at, status = excluded.status, data = excluded.data",
                         item.id, account_id, item.send_at, json::enum_text(item.status), *data);
        if (!r) return fail(r.error());
        return {};
    });
}

Result<std::optional<OutboxItem>> load_outbox_item(Store& store, std::string_view id) {
    return store.with_connection([&](sql::Connection& c) -> Result<std::optional<OutboxItem>> {
        auto stmt = sql::prepare(c, "SELECT data FROM outbox WHERE id = ?1", id);
        if (!stmt) return fail(stmt.error());
        return sql::first_row(*stmt, read_item);
    });
}

Result<std::vector<OutboxItem>> load_unsent_outbox(Store& store) {
    return store.with_connection([](sql::Connection& c) -> Result<std::vector<OutboxItem>> {
        auto stmt =
            sql::prepare(c, "SELECT data FROM outbox WHERE status != 'sent' ORDER BY send_at");
        if (!stmt) return fail(stmt.error());
        return sql::collect_rows(*stmt, read_item);
    });
}

Result<bool> claim_outbox_item(Store& store, OutboxItem item) {
    item.status = OutboxStatus::sending;
    auto data = encode_outbox_item(item);
    if (!data) return fail(data.error());
    return store.with_connection([&](sql::Connection& c) {
        return one_row_changed(sql::execute(
            c,
            "UPDATE outbox SET status = 'sending', data = ?2 WHERE id = ?1 AND status = 'pending'",
            item.id, *data));
    });
}

Result<void> delete_outbox_item(Store& store, std::string_view id) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        auto r = sql::execute(c, "DELETE FROM outbox WHERE id = ?1", id);
        if (!r) return fail(r.error());
        return {};
    });
}

Result<bool> retry_outbox_item(Store& store, OutboxItem item, std::int64_t now) {
    item.status = OutboxStatus::pending;
    item.error.reset();
    item.send_at = now;
    auto data = encode_outbox_item(item);
    if (!data) return fail(data.error());
    return store.with_connection([&](sql::Connection& c) {
        return one_row_changed(sql::execute(c,
                                            "UPDATE outbox SET status = 'pending', send_at = ?2, "
                                            "data = ?3 WHERE id = ?1 AND status = 'failed'",
                                            item.id, now, *data));
    });
}

Result<bool> cancel_outbox_item(Store& store, std::string_view id) {
    return store.with_connection([&](sql::Connection& c) {
        return one_row_changed(sql::execute(
            c, "DELETE FROM outbox WHERE id = ?1 AND status IN ('pending', 'failed')", id));
    });
}

Result<std::vector<OutboxItem>> fail_interrupted_sends(Store& store) {
    return store.with_connection([](sql::Connection& c) -> Result<std::vector<OutboxItem>> {
        std::vector<std::string> texts;
        {
            auto stmt = sql::prepare(c, "SELECT data FROM outbox WHERE status = 'sending'");
            if (!stmt) return fail(stmt.error());
            auto rows = sql::collect_text_column(*stmt);
            if (!rows) return fail(rows.error());
            texts = std::move(*rows);
        }
        std::vector<OutboxItem> items;
        items.reserve(texts.size());
        for (const auto& text : texts) {
            auto item = decode_outbox_item(text);
            if (!item) return sql::db_fail(fmt::format("column 0 (data): {}", item.error()));
            item->status = OutboxStatus::failed;
            item->error = std::string(kInterruptedSendError);
            auto data = encode_outbox_item(*item);
            if (!data) return fail(data.error());
            auto r = sql::execute(c, "UPDATE outbox SET status = 'failed', data = ?2 WHERE id = ?1",
                                  item->id, *data);
            if (!r) return fail(r.error());
            items.push_back(std::move(*item));
        }
        return items;
    });
}

}  // namespace mail_core::store
