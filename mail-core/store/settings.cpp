/*
 * Keeps the settings as one encoded value in the kv table, next to a marker row that says the
 * undo-send reset has been done. Loading checks for the marker first and opens a write transaction
 * only when it is absent; saving replaces the value and leaves the marker alone. The effective
 * settings build on a load and then look at whether a settings row exists to choose the language.
 */
#include "store/settings.h"

#include <optional>

namespace mail_core::store {

namespace {

// The old default that the one-time fix resets to 0.
constexpr std::int64_t kOldUndoSendDefault = 10;

struct StoredSettings {
    bool has_row = false;
    model::Settings settings;  // the defaults when there is no row
    bool fixed = false;        // the marker mig_undo_send_0 exists
};

Result<StoredSettings> read_stored(sql::Connection& c) {
    StoredSettings out;
    {
        auto stmt = TRY(sql::prepare(c, "SELECT value FROM kv WHERE key = 'settings'"));
        auto row = TRY(sql::first_row(
            stmt, [](sql::Statement& s) { return json_column<model::Settings>(s, 0); }));
        if (row) {
            out.has_row = true;
            out.settings = std::move(*row);
        }
    }
    // Only the presence of the marker row counts, so one step answers it and its value is never
    // read.
    auto stmt = TRY(sql::prepare(c, "SELECT value FROM kv WHERE key = 'mig_undo_send_0'"));
    out.fixed = TRY(stmt.step());
    return out;
}

Result<void> write_settings(sql::Connection& c, const model::Settings& settings) {
    auto text = TRY(model::encode_settings(settings));
    TRY(sql::execute(c,
                     "INSERT INTO kv(key, value) VALUES('settings', ?1) ON CONFLICT(key) DO "
                     "UPDATE SET value = excluded.value",
                     text));
    return {};
}

}  // namespace

Result<model::Settings> load_settings(Store& store) {
    return store.with_connection([](sql::Connection& conn) -> Result<model::Settings> {
        auto stored = TRY(read_stored(conn));
        // The usual path: once the marker exists, a load takes no write lock.
        if (stored.fixed) return std::move(stored.settings);

        // The fix reads, rewrites and marks in one write transaction, and reads
        // again inside it: the other program may have fixed or saved meanwhile.
        return sql::in_transaction(
            conn, sql::TxMode::immediate, [](sql::Connection& c) -> Result<model::Settings> {
                auto current = TRY(read_stored(c));
                if (current.fixed) return std::move(current.settings);
                // A stored 10 without the marker becomes 0; a 10 saved after the marker is there
                // stays 10. With no row nothing is written back, so defaults do not turn into
                // saved settings and the language keeps following the system.
                if (current.has_row && current.settings.undo_send_seconds == kOldUndoSendDefault) {
                    current.settings.undo_send_seconds = 0;
                    TRY(write_settings(c, current.settings));
                }
                TRY(sql::execute(
                    c, "INSERT OR REPLACE INTO kv(key, value) VALUES('mig_undo_send_0', '1')"));
                return std::move(current.settings);
            });
    });
}

Result<void> save_settings(Store& store, const model::Settings& settings) {
    return store.with_connection([&](sql::Connection& c) { return write_settings(c, settings); });
}

Result<model::Settings> load_effective_settings(Store& store,
                                                const std::function<std::string()>& system_lang) {
    auto settings = load_settings(store);
    if (!settings) return settings;
    // Settings alone cannot tell defaults from a saved row, so the row is counted separately.
    auto count = TRY(store.with_connection([](sql::Connection& c) -> Result<std::int64_t> {
        auto stmt = TRY(sql::prepare(c, "SELECT COUNT(*) FROM kv WHERE key = 'settings'"));
        auto row = TRY(sql::first_row(stmt, [](sql::Statement& s) { return s.column_int64(0); }));
        return row.value_or(0);
    }));
    if (count == 0) settings->language = system_lang();
    return settings;
}

}  // namespace mail_core::store
