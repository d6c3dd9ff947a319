// An in-process copy of the narrow columns of `messages` that message lists and
// searches filter, group and order by, plus the sender, recipient, subject and
// snippet texts that searches compare with LIKE. Lists evaluate their conditions
// over it instead of walking the wide rows of the table, and read only the
// rows of the page from SQLite.
//
// It is kept current in two ways: this connection's writes to `messages` are
// noted by rowid (an update hook) and re-read at the next refresh, and a commit
// by any other connection (PRAGMA data_version) makes the next list read the
// whole table again, on a connection of its own outside the store's lock, and
// swap the result in. Rows whose values it cannot represent exactly (a non-integer
// flag or date, a non-text key, texts that are not UTF-8) make it unusable until
// they are gone, and the caller then runs the plain statements.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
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

// The slot of each rowid: a flat table for the small rowids SQLite hands out in
// order, a hash table for the rest (rowids far beyond the number of rows).
class RowidSlots {
  public:
    std::optional<std::uint32_t> find(std::int64_t rowid) const {
        if (rowid >= 0 && static_cast<std::uint64_t>(rowid) < dense_.size() &&
            dense_[static_cast<std::size_t>(rowid)] != kNone)
            return dense_[static_cast<std::size_t>(rowid)];
        if (sparse_.empty()) return std::nullopt;
        auto it = sparse_.find(rowid);
        if (it == sparse_.end()) return std::nullopt;
        return it->second;
    }
    void insert(std::int64_t rowid, std::uint32_t slot) {
        ++size_;
        if (rowid >= 0 && static_cast<std::uint64_t>(rowid) < dense_limit()) {
            auto at = static_cast<std::size_t>(rowid);
            if (at >= dense_.size()) dense_.resize(std::max(at + 1, dense_.size() * 3 / 2), kNone);
            dense_[at] = slot;
        } else {
            sparse_[rowid] = slot;
        }
    }
    void erase(std::int64_t rowid) {
        if (rowid >= 0 && static_cast<std::uint64_t>(rowid) < dense_.size() &&
            dense_[static_cast<std::size_t>(rowid)] != kNone) {
            dense_[static_cast<std::size_t>(rowid)] = kNone;
            --size_;
        } else if (sparse_.erase(rowid) > 0) {
            --size_;
        }
    }
    std::size_t size() const { return size_; }
    std::size_t memory_bytes() const { return dense_.capacity() * 4 + sparse_.size() * 40; }

  private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // The flat table stays within a few times the number of rows.
    std::uint64_t dense_limit() const { return std::max<std::uint64_t>(1 << 16, size_ * 4); }

    std::vector<std::uint32_t> dense_;
    std::unordered_map<std::int64_t, std::uint32_t> sparse_;
    std::size_t size_ = 0;
};

class ListIndex {
  public:
    // Everything read from the file; a full read builds a new one and swaps it in.
    struct Contents {
        std::vector<ListRow> rows;
        std::vector<std::uint32_t> free_slots;
        RowidSlots rowid_slot;
        std::unordered_map<std::string, std::uint32_t> accounts;
        std::unordered_map<std::string, std::uint32_t> folders;
        std::unordered_map<std::string, std::uint32_t> threads;
        std::size_t inexact_rows = 0;
        // Rowids of full-text rows whose message_id is not the id of the messages
        // row with the same rowid (or that row is missing).
        std::unordered_set<std::int64_t> unkeyed_text_rows;
    };

    ListIndex() : c_(std::make_unique<Contents>()) {}

    // Brings the index to the database as `conn` sees it. Call inside a read
    // transaction that has already read the file, so that the data version and the
    // rows read belong to one snapshot. True when the index is current. When the
    // whole table must be read and `read_all_here` is false, it returns false and
    // the caller reads it with read_all() on a connection of its own, outside the
    // store's lock, and hands it to install() with pending_read(). A failure
    // leaves the index unusable until a later refresh succeeds.
    Result<bool> refresh(sql::Connection& conn, bool read_all_here);

    // The ticket of the full read the index waits for.
    std::uint64_t pending_read() const { return ticket_; }

    // Reads every row in one pass over the table; `conn` may be any connection
    // to the file (a read transaction of its own is begun when none is open).
    static Result<std::unique_ptr<Contents>> read_all(sql::Connection& conn);

    // Swaps in `contents` read for `ticket` when nothing but this connection's own
    // noted writes can have changed since, and brings it current (call inside a
    // read transaction, as refresh). On success `contents` holds the old rows, to be
    // freed outside the lock. False when the read is out of date (another
    // connection committed meanwhile): read again.
    Result<bool> install(sql::Connection& conn, std::uint64_t ticket,
                         std::unique_ptr<Contents>& contents);

    // Whether every row is represented exactly; when not, use the plain statements.
    bool usable() const { return built_ && c_->inexact_rows == 0; }
    // Whether every full-text row belongs to the messages row of its own rowid, so
    // that a full-text match can be mapped to index rows by rowid.
    bool text_rows_keyed() const { return c_->unkeyed_text_rows.empty(); }

    const std::vector<ListRow>& rows() const { return c_->rows; }
    std::size_t live_rows() const { return c_->rowid_slot.size(); }
    std::size_t thread_keys() const { return c_->threads.size(); }

    // The key of an account or folder id; none when no row names it.
    std::optional<std::uint32_t> account_key(std::string_view id) const;
    std::optional<std::uint32_t> folder_key(std::string_view id) const;
    std::size_t account_count() const { return c_->accounts.size(); }
    std::size_t folder_count() const { return c_->folders.size(); }

    // The slot of a rowid; none when the row is not indexed.
    std::optional<std::uint32_t> slot_of(std::int64_t rowid) const;

    // Called by the connection's update hook for a change to main.messages or to
    // the full-text content (by its rowid).
    void note_change(std::int64_t rowid);

    // Rough heap bytes held, for the benchmark.
    std::size_t memory_bytes() const;

  private:
    Result<void> reread(sql::Connection& conn, const std::vector<std::int64_t>& rowids);
    Result<std::int64_t> data_version(sql::Connection& conn);
    void begin_full_read(std::int64_t version);

    std::unique_ptr<Contents> c_;
    std::unordered_set<std::int64_t> changed_;
    std::int64_t data_version_ = -1;
    bool built_ = false;
    bool failed_ = false;  // the last read failed at data_version_
    bool stale_ = true;    // the next refresh reads the whole table
    // A full read is awaited: changes are noted from its start on.
    bool awaiting_ = false;
    std::uint64_t ticket_ = 0;
    std::int64_t awaited_version_ = -1;
};

// Full reads of a store's list index on a read-only connection of their own, one
// at a time, so that the store's lock is free while they run.
class ListReader {
  public:
    // `path` of mail.db; empty (an in-memory or temporary database) when no second
    // connection can see the same file.
    ListReader(std::string path, int busy_timeout_ms)
        : path_(std::move(path)), busy_timeout_ms_(busy_timeout_ms) {}

    bool available() const { return !path_.empty(); }
    // Held for the whole of a full read (take it without holding the store's lock).
    std::mutex& mutex() { return mutex_; }
    // Reads the whole index; call holding mutex().
    Result<std::unique_ptr<ListIndex::Contents>> read_all();

  private:
    std::string path_;
    int busy_timeout_ms_;
    std::mutex mutex_;
    std::optional<sql::Connection> conn_;
};

// Whether `text` is strict UTF-8 without the code points SQLite's LIKE reads as
// U+FFFD (surrogates, U+FFFE, U+FFFF): for such texts, ASCII lower-casing and a
// byte substring search give what LIKE '%…%' gives.
bool like_safe_utf8(std::string_view text);

// Installs the update hook that feeds `index` on `conn`.
void watch_messages(sql::Connection& conn, ListIndex& index);

}  // namespace mail_core::store
