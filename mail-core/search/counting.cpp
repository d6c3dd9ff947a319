// The thread counts of the lists over the narrow indexes (see
// search/strategies.h), kept with the store while the file is unchanged.

#include <algorithm>
#include <cstring>
#include <functional>

#include "search/strategies.h"

namespace mail_core::search {

namespace {

// A set of (account_id, thread_id) pairs for counting many distinct threads
// without a heap block per thread: open addressing over hashes, each new
// pair's bytes appended to one buffer. Values are told apart as SQLite compares
// them, by type and then by bytes (as DISTINCT would).
class ThreadSet {
  public:
    // The pair's ordinal: 0 for the first pair inserted, 1 for the next new one, …
    std::uint32_t insert(sqlite3_stmt* row, int first) {
        Part parts[2];
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        for (int n = 0; n < 2; ++n) {
            Part& part = parts[n];
            part.type = static_cast<char>(sqlite3_column_type(row, first + n));
            // The text form for every type: an integer's digits, a blob's bytes.
            const auto* text = sqlite3_column_text(row, first + n);
            part.bytes = std::string_view(
                reinterpret_cast<const char*>(text),
                text ? static_cast<std::size_t>(sqlite3_column_bytes(row, first + n)) : 0);
            hash = (hash ^ static_cast<unsigned char>(part.type)) * 0x100000001b3ULL;
            hash ^= std::hash<std::string_view>{}(part.bytes) + 0x9e3779b97f4a7c15ULL +
                    (hash << 6) + (hash >> 2);
        }
        hash |= 1;  // 0 marks an empty slot
        if (slots_.empty()) slots_.assign(4096, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.hash == 0) {
                slot.hash = hash;
                slot.at = bytes_.size();
                slot.ordinal = static_cast<std::uint32_t>(size_);
                for (const Part& part : parts) {
                    bytes_ += part.type;
                    const auto length = static_cast<std::uint32_t>(part.bytes.size());
                    bytes_.append(reinterpret_cast<const char*>(&length), sizeof length);
                    bytes_.append(part.bytes);
                }
                const std::uint32_t ordinal = slot.ordinal;
                if (++size_ * 2 > slots_.size()) grow();
                return ordinal;
            }
            if (slot.hash == hash && same(slot.at, parts)) return slot.ordinal;
        }
    }
    std::size_t size() const { return size_; }
    // Empties the set, keeping its memory for the next count.
    void clear() {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        bytes_.clear();
        size_ = 0;
    }

  private:
    struct Part {
        char type = 0;
        std::string_view bytes;
    };
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t at = 0;
        std::uint32_t ordinal = 0;
    };
    bool same(std::size_t at, const Part (&parts)[2]) const {
        for (const Part& part : parts) {
            if (bytes_[at] != part.type) return false;
            std::uint32_t length = 0;
            std::memcpy(&length, bytes_.data() + at + 1, sizeof length);
            at += 1 + sizeof length;
            if (length != part.bytes.size() ||
                std::string_view(bytes_).substr(at, length) != part.bytes)
                return false;
            at += length;
        }
        return true;
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.hash == 0) continue;
            std::size_t i = slot.hash & mask;
            while (slots_[i].hash != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }
    std::vector<Slot> slots_;
    std::string bytes_;
    std::size_t size_ = 0;
};

// The number of threads among the plan's rows: one pass over their entries in
// messages_list.
Result<std::int64_t> count_threads(Connection& conn, const ListPlan& plan);

// The text of the plan's statement and values, as the key of a kept count.
std::string plan_key(const ListPlan& plan) {
    std::string key = plan.where + '\0' + plan.hits_key;
    append_key_values(key, plan.values);
    return key;
}

Result<std::int64_t> count_threads(Connection& conn, const ListPlan& plan) {
    auto rows = prepare_filtered(
        conn, "SELECT account_id, thread_id FROM messages WHERE " + plan.where, plan.values);
    if (!rows) return fail(rows.error());
    // Kept per thread between counts: its megabytes, allocated afresh for every
    // list, cost more in page faults than the count itself.
    thread_local ThreadSet threads;
    threads.clear();
    for (;;) {
        auto more = rows->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        threads.insert(rows->raw(), 0);
    }
    return static_cast<std::int64_t>(threads.size());
}

}  // namespace

// count_threads, kept with the store while the file stays as it was counted:
// lists of one view asked again and again (every refresh of the window) count
// its threads once, and any write, of this program or another, counts again.
Result<std::int64_t> kept_thread_count(store::Store& store, Connection& conn,
                                       const ListPlan& plan) {
    auto version = Statement::prepare(conn, "PRAGMA data_version");
    if (!version) return fail(version.error());
    auto data_version =
        store::sql::first_row(*version, [](Statement& s) { return s.column_int64(0); });
    if (!data_version) return fail(data_version.error());
    const std::int64_t changes = sqlite3_total_changes64(conn.raw());
    const std::string key = plan_key(plan);
    auto& kept = store.kept_count();
    if (kept.key == key && kept.data_version == data_version->value_or(-1) &&
        kept.changes == changes)
        return kept.value;
    auto counted = count_threads(conn, plan);
    if (!counted) return counted;
    kept = store::Store::KeptCount{key, data_version->value_or(-1), changes, *counted};
    return counted;
}

}  // namespace mail_core::search
