#include "store/pending_remote.h"

#include <fmt/format.h>

namespace mail_core::store {

namespace {

using model::json::Json;

std::uint32_t low_uid(std::int64_t v) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) & 0xffffffffu);
}

Result<std::set<std::uint32_t>> collect_uids(sql::Statement& stmt) {
    auto uids = sql::collect_rows(stmt, [](sql::Statement& s) -> Result<std::uint32_t> {
        auto v = s.column_int64(0);
        if (!v) return fail(v.error());
        return low_uid(*v);
    });
    if (!uids) return fail(uids.error());
    return std::set<std::uint32_t>(uids->begin(), uids->end());
}

}  // namespace

Result<void> insert_pending_remote_job(Store& store, std::string_view job_id,
                                       std::string_view account_id, std::string_view op,
                                       const std::vector<model::PendingRemoteMessage>& messages,
                                       std::int64_t at) {
    return store.with_connection([&](sql::Connection& conn) {
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](sql::Connection& c) -> Result<void> {
                auto stmt = sql::Statement::prepare(
                    c,
                    "INSERT INTO pending_remote(job_id, seq, account_id, op, uid, sum_json, "
                    "extra_json, created_at)\n"
                    "                 VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
                if (!stmt) return fail(stmt.error());
                std::int64_t seq = 0;
                for (const auto& m : messages) {
                    auto sum = model::encode_message_summary(m.summary);
                    if (!sum) return fail(sum.error());
                    auto extra = model::encode_detail_extra(m.extra);
                    if (!extra) return fail(extra.error());
                    stmt->reset();
                    if (auto b =
                            stmt->bind_all(job_id, seq, account_id, op, m.uid, *sum, *extra, at);
                        !b)
                        return b;
                    if (auto r = stmt->run(); !r) return r;
                    ++seq;
                }
                return {};
            });
    });
}

Result<void> delete_pending_remote_job(Store& store, std::string_view job_id) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        auto r = sql::execute(c, "DELETE FROM pending_remote WHERE job_id = ?1", job_id);
        if (!r) return fail(r.error());
        return {};
    });
}

Result<std::set<std::uint32_t>> load_pending_remote_uids_in_folder(Store& store,
                                                                   std::string_view account_id,
                                                                   std::string_view folder_id) {
    return store.with_connection([&](sql::Connection& c) -> Result<std::set<std::uint32_t>> {
        auto stmt = sql::prepare(c,
                                 "SELECT uid FROM pending_remote WHERE account_id = ?1 AND "
                                 "json_extract(sum_json, '$.folderId') = ?2",
                                 account_id, folder_id);
        if (!stmt) return fail(stmt.error());
        return collect_uids(*stmt);
    });
}

Result<std::set<std::uint32_t>> load_pending_remote_uids(Store& store,
                                                         std::string_view account_id) {
    return store.with_connection([&](sql::Connection& c) -> Result<std::set<std::uint32_t>> {
        auto stmt =
            sql::prepare(c, "SELECT uid FROM pending_remote WHERE account_id = ?1", account_id);
        if (!stmt) return fail(stmt.error());
        return collect_uids(*stmt);
    });
}

Result<std::vector<model::PendingRemoteJob>> load_pending_remote_rows(Store& store) {
    return store.with_connection(
        [](sql::Connection& c) -> Result<std::vector<model::PendingRemoteJob>> {
            auto stmt =
                sql::prepare(c,
                             "SELECT job_id, account_id, op, uid, sum_json, extra_json FROM "
                             "pending_remote ORDER BY rowid");
            if (!stmt) return fail(stmt.error());
            std::vector<model::PendingRemoteJob> jobs;
            for (;;) {
                auto more = stmt->step();
                if (!more) return fail(more.error());
                if (!*more) return jobs;
                auto job_id = stmt->column_text(0);
                if (!job_id) return fail(job_id.error());
                auto account_id = stmt->column_text(1);
                if (!account_id) return fail(account_id.error());
                auto op = stmt->column_text(2);
                if (!op) return fail(op.error());
                auto uid = stmt->column_int64(3);
                if (!uid) return fail(uid.error());
                auto summary = json_column<model::MessageSummary>(*stmt, 4);
                if (!summary) return fail(summary.error());
                auto extra = json_column<model::DetailExtra>(*stmt, 5);
                if (!extra) return fail(extra.error());
                model::PendingRemoteMessage message{low_uid(*uid), std::move(*summary),
                                                    std::move(*extra)};
                if (jobs.empty() || jobs.back().job_id != *job_id) {
                    jobs.push_back(model::PendingRemoteJob{
                        std::move(*job_id), std::move(*account_id), std::move(*op), {}});
                }
                jobs.back().messages.push_back(std::move(message));
            }
        });
}

}  // namespace mail_core::store
