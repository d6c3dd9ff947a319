// Server folders of an account (the Folder record is in model/folder.h): its stored
// sync state (UIDVALIDITY, last UID), and the store operations on the folders
// table: lookups, live counts, upsert, pruning and the per-folder UID index.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/folder.h"
#include "model/json.h"
#include "result.h"
#include "store/store.h"

namespace mail_core::store {

// A folders row: the record and its synchronisation state.
struct StoredFolder {
    model::Folder folder;
    std::optional<std::uint32_t> uidvalidity;  // absent until the first sync
    std::uint32_t last_uid = 0;                // highest UID already synchronised
    bool operator==(const StoredFolder&) const = default;
};

// One entry of a folder's UID index.
struct UidId {
    std::uint32_t uid = 0;
    std::string id;
    bool operator==(const UidId&) const = default;
};

// The kv key that marks a folder's older mail as backfilled.
std::string backfill_key(std::string_view folder_id);

Result<std::optional<StoredFolder>> load_folder(Store& store, std::string_view folder_id);
// Folders of one account, or of all accounts when `account_id` is none, grouped
// by account id and in first-stored order, with unread and total counted live.
Result<std::vector<model::Folder>> load_folders(Store& store,
                                                std::optional<std::string_view> account_id);
// Inserts the row or replaces data, uidvalidity and last_uid of an existing id
// (account_id and path keep their first values).
Result<void> upsert_folder(Store& store, const StoredFolder& folder);
// Exact, case-sensitive lookup; the counts are those stored in the record.
Result<std::optional<model::Folder>> load_folder_by_path(Store& store, std::string_view account_id,
                                                         std::string_view path);
// Removes the account's folders whose path is not in `keep_paths` (byte-exact),
// with their messages, full-text rows and backfill markers, in one transaction.
Result<void> prune_folders(Store& store, std::string_view account_id,
                           const std::vector<std::string>& keep_paths);
// The statement of set_folder_sync_state: ?1 folder id, ?2 UIDVALIDITY, ?3 last UID.
inline constexpr std::string_view kSetFolderSyncStateSql =
    "UPDATE folders SET uidvalidity = ?2, last_uid = ?3 WHERE id = ?1";
Result<void> set_folder_sync_state(Store& store, std::string_view folder_id,
                                   std::uint32_t uidvalidity, std::uint32_t last_uid);
// (UID, message id) of the folder's messages not marked deleted, placeholders
// included, by ascending UID.
Result<std::vector<UidId>> load_folder_uid_index(Store& store, std::string_view folder_id);

// The folder's stored messages (not marked deleted) against `on_server`, the
// UIDs the server lists, ascending: the ids of the rows whose UID it no longer
// lists, and the UIDs it does, ascending. Placeholder rows are in neither. The
// rows are read one by one: no index of the whole folder is built.
struct FolderUidSplit {
    std::vector<std::string> vanished;
    std::vector<std::uint32_t> present;
};
Result<FolderUidSplit> split_folder_uids(Store& store, std::string_view folder_id,
                                         std::span<const std::uint32_t> on_server);

// Row readers shared with other store operations.
// Rows of (uid, id) with the UID narrowed to its low 32 bits.
Result<std::vector<UidId>> collect_uid_id_rows(sql::Statement& stmt);

}  // namespace mail_core::store
