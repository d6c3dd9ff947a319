/*
 * Stores each draft as encoded JSON beside the columns that SQL needs: its account, its save time
 * and the place of its server copy. upsert_draft writes a row by id, and the two loaders decode
 * the JSON again through json_field. load_draft gives one draft with its server location, while
 * load_drafts also gives the id and save time for a list.
 */
#include "store/drafts.h"

namespace mail_core::store {

Result<void> upsert_draft(Store& store, std::string_view id, std::string_view account_id,
                          const model::Draft& draft,
                          const std::optional<std::string>& server_folder,
                          std::optional<std::uint32_t> server_uid, std::int64_t updated_at) {
    // Encoding comes before the store's connection is used, so a draft that can't be encoded
    // leaves the stored row as it was.
    auto data = TRY(model::encode_draft(draft));
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        // The server location is overwritten even with nothing: saving again without server_folder
        // and server_uid clears the stored ones. A caller that wants to keep them has to pass them
        // again.
        TRY(sql::execute(
            c,
            "INSERT INTO drafts(id, account_id, data, server_folder, server_uid, updated_at) "
            "VALUES(?1,?2,?3,?4,?5,?6)\n"
            "             ON CONFLICT(id) DO UPDATE SET data = excluded.data, server_folder = "
            "excluded.server_folder,\n"
            "               server_uid = excluded.server_uid, updated_at = excluded.updated_at",
            id, account_id, data, server_folder, server_uid, updated_at));
        return {};
    });
}

Result<std::optional<LoadedDraft>> load_draft(Store& store, std::string_view id) {
    return store.with_connection([&](sql::Connection& c) -> Result<std::optional<LoadedDraft>> {
        // An unknown id yields no row and so an empty optional, which callers can tell apart from
        // a failed read or decode.
        auto stmt = TRY(sql::prepare(
            c, "SELECT data, server_folder, server_uid FROM drafts WHERE id = ?1", id));
        // server_uid is read as a 64-bit integer; its low 32 bits form the UID.
        return sql::first_row(stmt, [](sql::Statement& s) {
            return sql::read_row(s, json_field(&LoadedDraft::draft), &LoadedDraft::server_folder,
                                 &LoadedDraft::server_uid);
        });
    });
}

Result<std::vector<StoredDraft>> load_drafts(Store& store,
                                             std::optional<std::string_view> account_id) {
    return store.with_connection([&](sql::Connection& c) -> Result<std::vector<StoredDraft>> {
        // Without an account ?1 is NULL, so the first half of the condition is true for every row
        // and the filter drops out. Drafts with the same updated_at come in no fixed order.
        auto stmt = TRY(sql::prepare(
            c,
            "SELECT id, data, server_folder, server_uid, updated_at FROM drafts\n"
            "             WHERE (?1 IS NULL OR account_id = ?1) ORDER BY updated_at DESC",
            account_id));
        return sql::collect_rows(stmt, [](sql::Statement& s) {
            return sql::read_row(s, &StoredDraft::id, json_field(&StoredDraft::draft),
                                 &StoredDraft::server_folder, &StoredDraft::server_uid,
                                 &StoredDraft::updated_at);
        });
    });
}

Result<void> delete_draft_row(Store& store, std::string_view id) {
    return store.with_connection([&](sql::Connection& c) -> Result<void> {
        // Deleting an id that has no row succeeds too.
        TRY(sql::execute(c, "DELETE FROM drafts WHERE id = ?1", id));
        return {};
    });
}

}  // namespace mail_core::store
