/*
 * A job is stored as one row per message, with the job's id, account and operation repeated on
 * each row, and is rebuilt on loading by grouping neighbouring rows with the same job id. That
 * grouping relies on the insert writing a job's rows together in one transaction. The two UID
 * queries read the same rows without decoding the messages, and deleting by job id removes all of
 * a job's rows at once.
 */
#include "store/pending_remote.h"

#include <fmt/format.h>

namespace mail_core::store {

namespace {

using model::json::Json;

// The UIDs of column 0, each the low 32 bits of the stored integer.
Result<std::set<std::uint32_t>> collect_uids(sql::Statement& stmt) {
    auto uids = TRY(sql::collect_rows(
        stmt, [](sql::Statement& s) { return sql::ColumnValue<std::uint32_t>::read(s, 0); }));
    // The set merges equal UIDs: UID 7 queued in two folders of one account appears once in the
    // account-wide result.
    return std::set<std::uint32_t>(uids.begin(), uids.end());
}

}  // namespace

Result<void> insert_pending_remote_job(Store& store, std::string_view job_id,
                                       std::string_view account_id, std::string_view op,
                                       const std::vector<model::PendingRemoteMessage>& messages,
                                       std::int64_t at) {
    return store.with_connection([&](sql::Connection& conn) {
        // An immediate transaction takes the write lock at its start, so no other writer can put
        // rows between those of this job. The JSON is encoded inside it, so a message that fails
        // to encode partway through also ends the transaction with an error.
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](sql::Connection& c) -> Result<void> {
                auto stmt = TRY(sql::Statement::prepare(
                    c,
                    "INSERT INTO pending_remote(job_id, seq, account_id, op, uid, sum_json, "
                    "extra_json, created_at)\n"
                    "                 VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
                // Three messages get seq 0, 1 and 2. (job_id, seq) is the primary key, so storing
                // a second job under an id still in the table fails. An empty list writes no row,
                // and the job then does not appear when loading.
                std::int64_t seq = 0;
                for (const auto& m : messages) {
                    auto sum = TRY(model::encode_message_summary(m.summary));
                    auto extra = TRY(model::encode_detail_extra(m.extra));
                    // SQLite refuses new bindings on a statement that has been stepped and not
                    // reset, so each pass resets before binding. On the first pass this changes
                    // nothing.
                    stmt.reset();
                    TRY(stmt.bind_all(job_id, seq, account_id, op, m.uid, sum, extra, at));
                    TRY(stmt.run());
                    ++seq;
                }
                return {};
            });
    });
}

Result<void> delete_pending_remote_job(Store& store, std::string_view job_id) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        TRY(sql::execute(c, "DELETE FROM pending_remote WHERE job_id = ?1", job_id));
        return {};
    });
}

Result<std::set<std::uint32_t>> load_pending_remote_uids_in_folder(Store& store,
                                                                   std::string_view account_id,
                                                                   std::string_view folder_id) {
    return store.with_connection([&](sql::Connection& c) -> Result<std::set<std::uint32_t>> {
        // The table has no folder column, so the folder comes from the summary's JSON. The key
        // folderId must stay as the summary encoder writes it; a summary without it yields NULL
        // and matches no folder.
        auto stmt = TRY(sql::prepare(c,
                                     "SELECT uid FROM pending_remote WHERE account_id = ?1 AND "
                                     "json_extract(sum_json, '$.folderId') = ?2",
                                     account_id, folder_id));
        return collect_uids(stmt);
    });
}

Result<std::set<std::uint32_t>> load_pending_remote_uids(Store& store,
                                                         std::string_view account_id) {
    return store.with_connection([&](sql::Connection& c) -> Result<std::set<std::uint32_t>> {
        auto stmt = TRY(
            sql::prepare(c, "SELECT uid FROM pending_remote WHERE account_id = ?1", account_id));
        return collect_uids(stmt);
    });
}

Result<std::vector<model::PendingRemoteJob>> load_pending_remote_rows(Store& store) {
    return store.with_connection(
        [](sql::Connection& c) -> Result<std::vector<model::PendingRemoteJob>> {
            // New rows get rising rowids, so this order is the order of insertion, for jobs and
            // for the messages within them.
            auto stmt =
                TRY(sql::prepare(c,
                                 "SELECT job_id, account_id, op, uid, sum_json, extra_json FROM "
                                 "pending_remote ORDER BY rowid"));
            // One row per message, the messages of a job on consecutive rows.
            struct Row {
                std::string job_id;
                std::string account_id;
                std::string op;
                std::uint32_t uid = 0;
                model::MessageSummary summary;
                model::DetailExtra extra;
            };
            std::vector<model::PendingRemoteJob> jobs;
            for (;;) {
                auto more = TRY(stmt.step());
                if (!more) return jobs;
                // A row whose JSON cannot be read ends the whole load with an error, not just its
                // own job.
                auto row =
                    TRY(sql::read_row(stmt, &Row::job_id, &Row::account_id, &Row::op, &Row::uid,
                                      json_field(&Row::summary), json_field(&Row::extra)));
                // Only the last job is compared. Rows with job ids A, A, B give job A with two
                // messages and job B with one; a later row of A would open a second job A.
                if (jobs.empty() || jobs.back().job_id != row.job_id) {
                    jobs.push_back(model::PendingRemoteJob{
                        std::move(row.job_id), std::move(row.account_id), std::move(row.op), {}});
                }
                // Only the three strings may have been moved out of row above, so uid, summary and
                // extra are still intact here.
                jobs.back().messages.push_back(model::PendingRemoteMessage{
                    row.uid, std::move(row.summary), std::move(row.extra)});
            }
        });
}

}  // namespace mail_core::store
