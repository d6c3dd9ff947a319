// An in-process copy of the narrow columns of `messages` that message lists and
// searches filter, group and order by, plus the sender, recipient, subject and
// snippet texts that searches compare with LIKE. Lists evaluate their conditions
// over it instead of walking the wide rows of the table, and read only the
// rows of the page from SQLite.
//
// It is kept current in two ways: this connection's writes to `messages` are
// noted by rowid (an update hook) and re-read at the next refresh, and a commit
// by any other connection (PRAGMA data_version) makes the next refresh read the
// whole table again. Rows whose values it cannot represent exactly (a non-integer
// flag or date, a non-text key, texts that are not UTF-8) make it unusable until
// they are gone, and the caller then runs the plain statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "result.h"
#include "store/sqlite.h"

namespace mail_core::store {

struct ListRow {
    std::int64_t rowid = 0;
    std::int64_t date = 0;
    std::int64_t seen = 0;
    std::int64_t flagged = 0;
    std::int64_t pinned = 0;
    std::int64_t has_attachments = 0;
    std::int64_t deleted = 0;
    std::int64_t uid = 0;
    // Keys of the interned account_id, folder_id and (account_id, thread_id).
    std::uint32_t account = 0;
    std::uint32_t folder = 0;
    std::uint32_t thread = 0;
    bool snoozed = false;  // snooze_until IS NOT NULL
    bool live = false;     // false for a slot whose row is gone
    bool exact = true;
    std::string id;
    // ASCII lower-cased and cut at the first NUL, as SQLite's LIKE sees them;
    // NULL is empty (LIKE with a non-empty pattern matches neither).
    std::string subject;
    std::string snippet;
    std::string from_email;
    std::string from_name;
    std::vector<std::pair<std::string, std::string>> to;  // (email, name)
    std::vector<std::pair<std::string, std::string>> cc;
};

class ListIndex {
  public:
    // Brings the index to the database as `conn` sees it. Call inside a read
    // transaction that has already read the file, so that the data version and the
    // rows read belong to one snapshot. A failure leaves the index unusable until
    // a later refresh succeeds.
    Result<void> refresh(sql::Connection& conn);

    // Whether every row is represented exactly; when not, use the plain statements.
    bool usable() const { return built_ && inexact_rows_ == 0; }

    const std::vector<ListRow>& rows() const { return rows_; }
    std::size_t live_rows() const { return rowid_slot_.size(); }
    std::size_t thread_keys() const { return threads_.size(); }

    // The key of an account or folder id; none when no row names it.
    std::optional<std::uint32_t> account_key(std::string_view id) const;
    std::optional<std::uint32_t> folder_key(std::string_view id) const;
    std::size_t account_count() const { return accounts_.size(); }
    std::size_t folder_count() const { return folders_.size(); }

    // The slot of a rowid; none when the row is not indexed.
    std::optional<std::uint32_t> slot_of(std::int64_t rowid) const;

    // Called by the connection's update hook for a change to main.messages.
    void note_change(std::int64_t rowid);

    // Rough heap bytes held, for the benchmark.
    std::size_t memory_bytes() const;

  private:
    Result<void> rebuild(sql::Connection& conn);
    Result<void> reread(sql::Connection& conn, const std::vector<std::int64_t>& rowids);
    void remove_slot(std::uint32_t slot);

    std::vector<ListRow> rows_;
    std::vector<std::uint32_t> free_slots_;
    std::unordered_map<std::int64_t, std::uint32_t> rowid_slot_;
    std::unordered_map<std::string, std::uint32_t> accounts_;
    std::unordered_map<std::string, std::uint32_t> folders_;
    std::unordered_map<std::string, std::uint32_t> threads_;
    std::unordered_set<std::int64_t> changed_;
    std::size_t inexact_rows_ = 0;
    std::int64_t data_version_ = -1;
    bool built_ = false;
    bool failed_ = false;  // the last read failed at data_version_
    bool stale_ = true;    // the next refresh reads the whole table
};

// Whether `text` is strict UTF-8 without the code points SQLite's LIKE reads as
// U+FFFD (surrogates, U+FFFE, U+FFFF): for such texts, ASCII lower-casing and a
// byte substring search give what LIKE '%…%' gives.
bool like_safe_utf8(std::string_view text);

// Installs the update hook that feeds `index` on `conn`.
void watch_messages(sql::Connection& conn, ListIndex& index);

}  // namespace mail_core::store
