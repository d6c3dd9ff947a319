/*
 * Turns a folder's stored state and the server's numbers into header requests. resume_point gives
 * the cursor, new_mail_start makes it a start UID, and the first or later sync choice settles
 * between ranges, a ready list and a search whose answer passes through searched_uids. BatchPlan
 * then cuts the result into turns and holds the only state kept between calls.
 * cursor_after_actions comes last, once the fetched mail has been acted on.
 */
#include "engine/sync/fetch_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <span>

#include "imap/exchange.h"
#include "model/message.h"

namespace mail_core::engine {

namespace {

constexpr std::uint32_t kMaxUid = std::numeric_limits<std::uint32_t>::max();

// Compares before adding, so a sum past the top stays at kMaxUid instead of wrapping to a low UID.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > kMaxUid - b ? kMaxUid : a + b;
}

std::uint32_t span_to(std::uint32_t uidnext, std::uint32_t start) {
    // A UIDNEXT at or below the start counts as 0; the unsigned difference would wrap and pass for
    // a large span.
    return uidnext > start ? uidnext - start : 0;
}

// Whether the UIDs from `start` to `uidnext` are many enough to be listed first
// instead of being walked range by range.
bool is_large_span(std::uint32_t uidnext, std::uint32_t start) {
    return span_to(uidnext, start) >= kLargeSpan;
}

}  // namespace

ResumePoint resume_point(const std::optional<StoredSyncState>& stored, std::uint32_t uidvalidity) {
    if (!stored) return {0, true, false};
    // A row without a UIDVALIDITY has nothing to compare, so it is no reset and resumes from its
    // last_uid.
    if (stored->uidvalidity && *stored->uidvalidity != uidvalidity) return {0, true, true};
    return {stored->last_uid, stored->last_uid == 0, false};
}

std::uint32_t new_mail_start(std::uint32_t cursor, std::uint32_t uidnext) {
    if (cursor != 0) return cursor + 1;
    // UIDNEXT 1000 starts at 700; at 300 or less the test avoids an unsigned wrap and the start is
    // 1.
    return std::max<std::uint32_t>(1, uidnext > kFirstSyncWindow ? uidnext - kFirstSyncWindow : 0);
}

std::vector<std::uint32_t> uids_above_cursor(std::vector<std::uint32_t> uids,
                                             std::uint32_t cursor) {
    std::erase_if(uids, [&](std::uint32_t uid) { return uid <= cursor; });
    std::sort(uids.begin(), uids.end());
    return uids;
}

FetchChoice first_sync_choice(std::uint32_t start_uid, std::uint32_t uidnext,
                              std::optional<std::vector<std::uint32_t>> newest,
                              std::optional<std::uint32_t> lowest_stored) {
    FetchChoice choice{start_uid, std::nullopt, false};
    const bool answered = newest && !newest->empty();
    if (answered) choice.start_uid = *std::min_element(newest->begin(), newest->end());
    // A lowest stored UID at or above kPlaceholderUidBase does not move the start.
    if (lowest_stored && *lowest_stored < std::min(choice.start_uid, model::kPlaceholderUidBase)) {
        choice.start_uid = *lowest_stored;
        // The newest list is left unused here, since it misses the UIDs between the stored rows
        // and the window. With UIDNEXT 1000, a window from 700 and a lowest row of 400, the span
        // is 600, so a search is asked for.
        choice.search = is_large_span(uidnext, choice.start_uid);
    } else if (answered && is_large_span(uidnext, choice.start_uid)) {
        choice.listed = std::move(*newest);
    }
    return choice;
}

FetchChoice later_sync_choice(std::uint32_t start_uid, std::uint32_t uidnext) {
    return {start_uid, std::nullopt, is_large_span(uidnext, start_uid)};
}

std::vector<std::uint32_t> searched_uids(std::vector<std::uint32_t> found, std::uint32_t start) {
    std::erase_if(found, [&](std::uint32_t uid) { return uid < start; });
    return found;
}

bool backfill_window_covered(std::size_t stored_count, std::uint32_t exists) {
    // Only counts are compared: 40 stored of 40 is covered, and so is 300 of 5000.
    return stored_count >= std::min(exists, kFirstSyncWindow);
}

std::vector<std::uint32_t> backfill_candidates(const std::vector<std::uint32_t>& newest,
                                               std::uint32_t start_uid,
                                               const std::set<std::uint32_t>& stored,
                                               const std::set<std::uint32_t>& pending) {
    std::vector<std::uint32_t> out;
    for (auto uid : newest) {
        if (uid >= start_uid || stored.contains(uid) || pending.contains(uid)) continue;
        out.push_back(uid);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::uint32_t cursor_after_actions(std::uint32_t cursor, std::optional<std::uint32_t> retry_floor) {
    if (!retry_floor) return cursor;
    // Floor 50 with cursor 80 gives 49, so the next sync starts at 50. A floor above the cursor
    // never raises it, and floor 0 is kept from wrapping.
    return std::min(cursor, *retry_floor > 0 ? *retry_floor - 1 : 0);
}

BatchPlan::BatchPlan(std::vector<std::uint32_t> backfill,
                     std::optional<std::vector<std::uint32_t>> listed, std::uint32_t start_uid,
                     std::uint32_t uidnext)
    : queue_(std::move(backfill)),
      listed_(listed.has_value()),
      next_range_(start_uid),
      uidnext_(uidnext) {
    if (listed) queue_.insert(queue_.end(), listed->begin(), listed->end());
    // Backfill [40, 41] and list [500, 900] from start 500 put the next range at 901. If the list
    // is empty, the last backfill UID lies below the start and max keeps the start.
    if (listed && !queue_.empty())
        next_range_ = std::max(start_uid, saturating_add(queue_.back(), 1));
}

imap::HeaderRequest BatchPlan::next_batch() {
    if (queued_ < queue_.size()) {
        const std::size_t n = std::min<std::size_t>(kHeaderBatch, queue_.size() - queued_);
        auto set = imap::uid_set(std::span(queue_).subspan(queued_, n));
        queued_ += n;
        // Lists name their UIDs exactly, so the lowest UID to keep is 0.
        return {std::move(set), 0};
    }
    const std::uint32_t a = std::max<std::uint32_t>(1, next_range_);
    next_range_ = saturating_add(next_range_, kHeaderBatch);
    // After a list only the open batch is left. Walking from 100 with UIDNEXT 160 gives 100:124,
    // 125:149, then 150:*.
    if (listed_ || saturating_add(a, kHeaderBatch) >= uidnext_) {
        open_ = true;
        // The server may answer "a:*" with its highest UID even when that is below a, so a is also
        // the lowest UID to keep.
        return {fmt::format("{}:*", a), a};
    }
    // This sum cannot overflow: the test above has shown a + kHeaderBatch to be below uidnext_.
    return {fmt::format("{}:{}", a, a + kHeaderBatch - 1), a};
}

std::vector<imap::HeaderRequest> BatchPlan::next_turn() {
    std::vector<imap::HeaderRequest> requests;
    while (!open_ && requests.size() < per_turn_) requests.push_back(next_batch());
    // Turns hold up to 1, 2, 4, then 8 batches; the open batch can end one early.
    per_turn_ = std::min(per_turn_ * 2, kMaxBatchesPerTurn);
    return requests;
}

}  // namespace mail_core::engine
