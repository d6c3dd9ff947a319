/*
 * Keeps undo records as rows of undo_moves, one per moved message, tied together by the token of
 * their action. Each function borrows the store's connection for the length of one lambda, and TRY
 * leaves that lambda with the error as soon as a step fails. Loading does not remove rows; they
 * stay until a delete or a purge.
 */
#include "store/undo.h"

namespace mail_core::store {

Result<void> insert_undo_moves(Store& store, std::string_view token,
                               const std::vector<UndoMove>& moves, std::int64_t at) {
    return store.with_connection([&](sql::Connection& conn) {
        // An immediate transaction takes the write lock at the start, before the first row. An
        // error returned from the lambda undoes the rows already inserted, and an empty list
        // commits nothing and succeeds.
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](sql::Connection& c) -> Result<void> {
                auto stmt = TRY(sql::Statement::prepare(
                    c,
                    "INSERT INTO undo_moves(token, message_id, account_id, from_folder_id, "
                    "dest_folder_id, message_id_header, created_at)\n"
                    "                 VALUES(?1,?2,?3,?4,?5,?6,?7)"));
                for (const auto& m : moves) {
                    // SQLite refuses new bindings on a statement that has been stepped and not
                    // reset, so this must come before bind_all on each round.
                    stmt.reset();
                    TRY(stmt.bind_all(token, m.message_id, m.account_id, m.from_folder_id,
                                      m.dest_folder_id, m.message_id_header, at));
                    TRY(stmt.run());
                }
                return {};
            });
    });
}

Result<std::vector<UndoMove>> load_undo_moves(Store& store, std::string_view token,
                                              std::int64_t cutoff) {
    return store.with_connection([&](sql::Connection& c) -> Result<std::vector<UndoMove>> {
        auto stmt =
            TRY(sql::prepare(c,
                             "SELECT message_id, account_id, from_folder_id, dest_folder_id, "
                             "message_id_header FROM undo_moves\n"
                             "             WHERE token = ?1 AND created_at >= ?2 ORDER BY rowid",
                             token, cutoff));
        // Columns are matched to members by position, so this list must follow the order of the
        // SELECT. The members are nearly all strings, and a swap would compile and send messages
        // to the wrong folder.
        return sql::collect_rows(stmt, [](sql::Statement& s) {
            return sql::read_row(s, &UndoMove::message_id, &UndoMove::account_id,
                                 &UndoMove::from_folder_id, &UndoMove::dest_folder_id,
                                 &UndoMove::message_id_header);
        });
    });
}

Result<void> delete_undo_token(Store& store, std::string_view token) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        TRY(sql::execute(c, "DELETE FROM undo_moves WHERE token = ?1", token));
        return {};
    });
}

Result<void> delete_undo_move(Store& store, std::string_view token,
                              const std::vector<std::string>& message_ids) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        for (const auto& id : message_ids) {
            TRY(sql::execute(c, "DELETE FROM undo_moves WHERE token = ?1 AND message_id = ?2",
                             token, id));
        }
        return {};
    });
}

Result<void> purge_undo_moves(Store& store, std::int64_t cutoff) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        // The strict comparison complements the >= of load_undo_moves: with a cutoff of 1000 a row
        // from 999 goes and one from 1000 stays.
        TRY(sql::execute(c, "DELETE FROM undo_moves WHERE created_at < ?1", cutoff));
        return {};
    });
}

}  // namespace mail_core::store
