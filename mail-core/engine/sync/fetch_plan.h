// What one folder sync fetches: where it resumes (with a full reset after a new
// UIDVALIDITY), the lowest UID that counts as new mail, how it finds the UIDs of
// a large span, which older UIDs the backfill adds, and the batches and turns the
// headers are asked for in. Plain data in, plain data out: the folder sync does
// the server and store calls around these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "imap/fetch.h"

namespace mail_core::engine {

// Header fetches take this many UIDs per command.
inline constexpr std::uint32_t kHeaderBatch = 25;
// A folder's first turn fetches one such command; each later turn twice as many,
// up to this many, sent at once and stored in one transaction.
inline constexpr std::size_t kMaxBatchesPerTurn = 8;
// A first sync (or one after a reset) looks at this many of the newest messages;
// the backfill looks as far back.
inline constexpr std::uint32_t kFirstSyncWindow = 300;
// From this many UIDs between the start and UIDNEXT on, the UIDs are listed
// first instead of walking the range.
inline constexpr std::uint32_t kLargeSpan = 201;
// The Inbox's sequence check looks at this many of its newest messages.
inline constexpr std::uint32_t kInboxSequenceCheck = 30;

// The sync state a folder's row holds.
struct StoredSyncState {
    std::optional<std::uint32_t> uidvalidity;
    std::uint32_t last_uid = 0;
};

// Where a call starts from.
struct ResumePoint {
    std::uint32_t cursor = 0;  // the highest UID already processed
    bool fresh = false;        // a first sync or one after a reset: it raises no NewMail
    bool reset = false;        // the stored UIDVALIDITY is not the server's: rows go
    bool operator==(const ResumePoint&) const = default;
};

// From the folder's stored row (none for a folder never seen) and the UIDVALIDITY
// the SELECT reported. A reset starts from cursor 0 like a first sync.
ResumePoint resume_point(const std::optional<StoredSyncState>& stored, std::uint32_t uidvalidity);

// The lowest UID that counts as new mail: one past the cursor, or, from cursor 0,
// the last kFirstSyncWindow UIDs below UIDNEXT (never below 1).
std::uint32_t new_mail_start(std::uint32_t cursor, std::uint32_t uidnext);

// The UIDs of the Inbox's newest messages (found by position) that lie above the
// cursor, ascending: mail a server whose UIDNEXT lags has not announced yet.
std::vector<std::uint32_t> uids_above_cursor(std::vector<std::uint32_t> uids, std::uint32_t cursor);

// What a call fetches before its open batch.
struct FetchChoice {
    std::uint32_t start_uid = 0;
    // UIDs fetched by lists of kHeaderBatch, in this order; none: by ranges.
    std::optional<std::vector<std::uint32_t>> listed;
    // Ask the server for the UIDs from `start_uid` on (UID SEARCH) and list them.
    bool search = false;
};

// A first sync (cursor 0) from `start_uid` (new_mail_start of cursor 0).
// `newest`: the UIDs of the newest kFirstSyncWindow messages by position, none
// when that fetch failed. `lowest_stored`: the folder's lowest stored UID (none
// when it holds no rows, or after a reset). Rows below the newest window are what
// an interrupted first sync stored before its first save; starting from them
// again leaves no gap between them and the window.
FetchChoice first_sync_choice(std::uint32_t start_uid, std::uint32_t uidnext,
                              std::optional<std::vector<std::uint32_t>> newest,
                              std::optional<std::uint32_t> lowest_stored);

// Any later sync, from `start_uid` one past the cursor.
FetchChoice later_sync_choice(std::uint32_t start_uid, std::uint32_t uidnext);

// The UID SEARCH answer for "start:*" as the list to fetch: a server may answer
// with its highest UID even when that is below the start, which is dropped.
std::vector<std::uint32_t> searched_uids(std::vector<std::uint32_t> found, std::uint32_t start);

// The backfill: the folder's stored UIDs cover the newest messages on the server
// when there are at least as many as the newest window holds.
bool backfill_window_covered(std::size_t stored_count, std::uint32_t exists);
// The UIDs among `newest` (the newest kFirstSyncWindow by position) that the
// backfill still has to look for, ascending and each once: below the start (new
// mail is fetched anyway), neither stored nor waiting in a queued move or
// deletion.
std::vector<std::uint32_t> backfill_candidates(const std::vector<std::uint32_t>& newest,
                                               std::uint32_t start_uid,
                                               const std::set<std::uint32_t>& stored,
                                               const std::set<std::uint32_t>& pending);

// The cursor saved after the block and rule actions: below the lowest UID whose
// action failed, so the next sync fetches and classifies it again.
std::uint32_t cursor_after_actions(std::uint32_t cursor, std::optional<std::uint32_t> retry_floor);

// The header batches of one call, planned one turn at a time: the listed UIDs
// (the backfill's first, then the large span's) in lists of kHeaderBatch, then
// ranges of kHeaderBatch from the next-range UID until a batch reaches past the
// known UIDs ("n:*", the open batch), which is the last one.
class BatchPlan {
  public:
    // `listed`: the large span's list (none when the range is walked); with it,
    // the ranges start one past its last UID.
    BatchPlan(std::vector<std::uint32_t> backfill, std::optional<std::vector<std::uint32_t>> listed,
              std::uint32_t start_uid, std::uint32_t uidnext);

    // The batches of the next turn: one for the first turn, so the newest mail
    // shows soon, then twice as many each turn up to kMaxBatchesPerTurn, so a
    // long folder pays fewer commits and round trips. Empty once the open
    // batch has been planned.
    std::vector<imap::HeaderRequest> next_turn();
    // Whether the open batch has been planned (nothing follows it).
    bool done() const { return open_; }

  private:
    // The next batch, with the lowest UID to keep from its answer.
    imap::HeaderRequest next_batch();

    std::vector<std::uint32_t> queue_;
    std::size_t queued_ = 0;
    bool listed_ = false;
    std::uint32_t next_range_ = 0;
    std::uint32_t uidnext_ = 0;
    bool open_ = false;
    std::size_t per_turn_ = 1;
};

}  // namespace mail_core::engine
