/*
 * Stores mail folders with their sync position and compares a folder's local messages with the
 * UIDs on the server. The folder record is kept as JSON, with id, account and path repeated as
 * columns for lookups. Message counts are taken from the messages table when a list is loaded.
 * Removing a folder also removes its message rows and its backfill marker in the kv table, all in
 * one transaction.
 */
#include "store/folders.h"

#include <fmt/format.h>

#include <algorithm>

#include "model/message.h"
#include "store/search_words.h"

namespace mail_core::store {

using sql::Connection;
using sql::Statement;

// The key depends on the folder id alone: "f1" gives "backfill_v1:f1". prune_folders deletes the
// marker under this key, so the format must be the same wherever the marker is written or read.
std::string backfill_key(std::string_view folder_id) {
    return fmt::format("backfill_v1:{}", folder_id);
}

Result<std::optional<StoredFolder>> load_folder(Store& store, std::string_view folder_id) {
    return store.with_connection([&](Connection& conn) -> Result<std::optional<StoredFolder>> {
        // No messages are counted here, unlike in load_folders, so the folder's total and unread
        // are whatever decoding the record yields.
        auto stmt = TRY(sql::prepare(
            conn, "SELECT data, uidvalidity, last_uid FROM folders WHERE id = ?1", folder_id));
        return sql::first_row(stmt, [](Statement& s) {
            return sql::read_row(s, json_field(&StoredFolder::folder), &StoredFolder::uidvalidity,
                                 &StoredFolder::last_uid);
        });
    });
}

Result<std::vector<model::Folder>> load_folders(Store& store,
                                                std::optional<std::string_view> account_id) {
    return store.with_connection([&](Connection& conn) -> Result<std::vector<model::Folder>> {
        // Both counts skip rows marked deleted. A folder with three rows, one of them deleted and
        // one of the others unseen, gives a total of 2 and 1 unread. Ordering by rowid keeps an
        // account's folders in the order they were first stored, since an upsert updates the row
        // in place.
        auto stmt = TRY(sql::prepare(
            conn,
            "SELECT f.data,\n"
            "                (SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id AND "
            "m.deleted = 0),\n"
            "                (SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id AND "
            "m.deleted = 0 AND m.seen = 0)\n"
            "             FROM folders f WHERE (?1 IS NULL OR f.account_id = ?1) ORDER BY "
            "f.account_id, f.rowid",
            account_id));
        return sql::collect_rows(stmt, [](Statement& s) -> Result<model::Folder> {
            auto folder = json_column<model::Folder>(s, 0);
            if (!folder) return folder;
            auto total = TRY(s.column_int64(1));
            auto unread = TRY(s.column_int64(2));
            // The fresh counts replace whatever the decoded record held, so a stale number in the
            // JSON does no harm.
            folder->total = total;
            folder->unread = unread;
            return folder;
        });
    });
}

Result<void> upsert_folder(Store& store, const StoredFolder& row) {
    return store.with_connection([&](Connection& conn) -> Result<void> {
        auto data = TRY(model::encode_folder(row.folder));
        // On a known id the account_id and path columns keep their first values and only the JSON
        // and the sync position change. load_folder_by_path searches those columns, so an id has
        // to stay with one account and path.
        TRY(sql::execute(
            conn,
            "INSERT INTO folders(id, account_id, path, data, uidvalidity, last_uid) "
            "VALUES(?1,?2,?3,?4,?5,?6)\n"
            "             ON CONFLICT(id) DO UPDATE SET data = excluded.data, uidvalidity = "
            "excluded.uidvalidity, last_uid = excluded.last_uid",
            row.folder.id, row.folder.account_id, row.folder.path, data, row.uidvalidity,
            row.last_uid));
        return {};
    });
}

Result<std::optional<model::Folder>> load_folder_by_path(Store& store, std::string_view account_id,
                                                         std::string_view path) {
    return store.with_connection([&](Connection& conn) -> Result<std::optional<model::Folder>> {
        auto stmt =
            TRY(sql::prepare(conn, "SELECT data FROM folders WHERE account_id = ?1 AND path = ?2",
                             account_id, path));
        return sql::first_row(stmt, [](Statement& s) { return json_column<model::Folder>(s, 0); });
    });
}

// Removes the account's folders whose path is not listed in keep_paths. With "INBOX" and "Old"
// stored and only "INBOX" listed, "Old" goes together with its messages. An empty list removes
// every folder of the account, so a caller must not pass one merely because listing the server's
// folders failed.
Result<void> prune_folders(Store& store, std::string_view account_id,
                           const std::vector<std::string>& keep_paths) {
    struct IdPath {
        std::string id;
        std::string path;
    };
    return store.with_connection([&](Connection& conn) {
        // IMMEDIATE: the transaction reads the folder list before it deletes.
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [&](Connection& c) -> Result<void> {
                auto stmt = TRY(sql::prepare(
                    c, "SELECT id, path FROM folders WHERE account_id = ?1", account_id));
                // The rows are collected in full before the first delete, so the loop below does
                // not change tables that a running SELECT is still reading.
                auto rows = TRY(sql::collect_rows(stmt, [](Statement& s) {
                    return sql::read_row(s, &IdPath::id, &IdPath::path);
                }));
                // Each statement takes the folder id as ?1, which lets one loop run them all. The
                // folder row is deleted last, after the message rows that refer to it.
                auto statements = drop_message_rows_sql(c, "folder_id = ?1");
                statements.emplace_back("DELETE FROM folders WHERE id = ?1");
                for (const auto& row : rows) {
                    // Paths are compared exactly, including case. An error in a later statement
                    // ends the transaction with that error.
                    if (std::ranges::find(keep_paths, row.path) != keep_paths.end()) continue;
                    for (const auto& text : statements) {
                        TRY(sql::execute(c, text, row.id));
                    }
                    // A folder recreated later under the same path must be backfilled again.
                    TRY(sql::execute(c, "DELETE FROM kv WHERE key = ?1", backfill_key(row.id)));
                }
                return {};
            });
    });
}

Result<void> set_folder_sync_state(Store& store, std::string_view folder_id,
                                   std::uint32_t uidvalidity, std::uint32_t last_uid) {
    return store.with_connection([&](Connection& conn) -> Result<void> {
        TRY(sql::execute(conn, kSetFolderSyncStateSql, folder_id, uidvalidity, last_uid));
        return {};
    });
}

// The statement must already be bound and must select uid first and id second, as
// load_folder_uid_index does.
Result<std::vector<UidId>> collect_uid_id_rows(Statement& stmt) {
    return sql::collect_rows(
        stmt, [](Statement& s) { return sql::read_row(s, &UidId::uid, &UidId::id); });
}

Result<std::vector<UidId>> load_folder_uid_index(Store& store, std::string_view folder_id) {
    return store.with_connection([&](Connection& conn) -> Result<std::vector<UidId>> {
        auto stmt = TRY(sql::prepare(
            conn, "SELECT uid, id FROM messages WHERE folder_id = ?1 AND deleted = 0 ORDER BY uid",
            folder_id));
        return collect_uid_id_rows(stmt);
    });
}

// `on_server` must be in ascending order. Take server UIDs 3, 5, 9 and local rows 3, 4, 9, where 9
// is marked deleted: 3 is present, the id of row 4 is vanished, and 9 is in neither list. UID 5,
// which has no local row, is not reported either.
Result<FolderUidSplit> split_folder_uids(Store& store, std::string_view folder_id,
                                         std::span<const std::uint32_t> on_server) {
    // The walk reads index entries alone: the folder's UIDs with their rowids
    // from the index on (folder_id, uid), and the rowids of its rows marked
    // deleted from messages_list, whose key starts with (folder_id, deleted).
    // Reading each row's mark and id instead meant a read of the wide rows of
    // the whole folder, most of them not in the page cache when the folder is
    // large. Only the vanished rows' ids are read from the rows.
    return store.with_connection([&](Connection& conn) -> Result<FolderUidSplit> {
        // The two ranges together mean "deleted is not 0". They are written apart because SQLite
        // can seek in an index for < and >, but not for an inequality.
        auto marked =
            TRY(sql::prepare(conn,
                             "SELECT rowid FROM messages WHERE folder_id = ?1 AND deleted > 0 "
                             "UNION ALL "
                             "SELECT rowid FROM messages WHERE folder_id = ?1 AND deleted < 0",
                             folder_id));
        auto deleted =
            TRY(sql::collect_rows(marked, [](Statement& s) { return s.column_int64(0); }));
        // The rows arrive in index order, one range after the other, while the binary search below
        // needs ascending rowids.
        std::sort(deleted.begin(), deleted.end());

        // Rows with a UID from kPlaceholderUidBase upwards are left out, so they are never
        // reported as vanished for lacking a match on the server.
        auto stmt =
            TRY(sql::prepare(conn,
                             "SELECT uid, rowid FROM messages WHERE folder_id = ?1 AND uid < ?2 "
                             "ORDER BY uid",
                             folder_id, static_cast<std::int64_t>(model::kPlaceholderUidBase)));
        FolderUidSplit split;
        std::vector<std::int64_t> vanished;
        // Both lists ascend, so one walk through the server's list matches them.
        auto next = on_server.begin();
        for (;;) {
            auto more = TRY(stmt.step());
            if (!more) break;
            auto uid = TRY(stmt.column_int64(0));
            auto rowid = TRY(stmt.column_int64(1));
            // Checked before the server's list, so a row marked deleted counts as neither present
            // nor vanished, whether or not the server still has it.
            if (std::binary_search(deleted.begin(), deleted.end(), rowid)) continue;
            const auto u = static_cast<std::uint32_t>(uid);
            // The search starts where the last one ended, which is correct only because the local
            // UIDs ascend too. `next` stays on a match instead of moving past it, so a second row
            // with the same UID would match as well.
            next = std::lower_bound(next, on_server.end(), u);
            if (next != on_server.end() && *next == u)
                split.present.push_back(u);
            else
                vanished.push_back(rowid);
        }
        if (vanished.empty()) return split;
        auto id_of = TRY(Statement::prepare(conn, "SELECT id FROM messages WHERE rowid = ?1"));
        for (const std::int64_t rowid : vanished) {
            // SQLite refuses to bind a statement that has been stepped and not reset, so each
            // round resets it first.
            id_of.reset();
            TRY(id_of.bind(1, rowid));
            auto id = TRY(sql::first_row(id_of, [](Statement& s) { return s.column_text(0); }));
            if (id) split.vanished.push_back(std::move(*id));
        }
        return split;
    });
}

}  // namespace mail_core::store
