// The header fetches of one folder sync as a pipeline of two lanes that run at
// once: the fetching lane sends a BatchPlan's turns (two in flight, so the
// server answers the next while a turn is read) and builds each turn's message
// records; the storing lane hands the built turns, as they come, to the caller's
// store step, all turns that waited meanwhile in one step. Neither lane waits
// for the other's slowest step, except when the storing lane holds three built
// turns already.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/sync/fetch_plan.h"
#include "imap/fetch.h"
#include "imap/session.h"
#include "model/message.h"
#include "result.h"
#include "runtime/notifier.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

// One or more turns' headers, each turn's in UID order and the turns in the
// order fetched, and the record built from each.
struct FetchedTurn {
    std::vector<imap::FetchedHeader> headers;
    std::vector<model::StoredMessage> records;
};

class HeaderFetchPipeline {
  public:
    // Stores built turns: the one that came first and every one that waited
    // behind it, merged. Only the storing lane calls it, one call at a time, so
    // whatever it changes is touched by that lane alone.
    using StoreTurn = std::function<runtime::awaitable<Result<void>>(FetchedTurn&)>;

    // Records are built for `account_id` and the folder `folder_id`.
    HeaderFetchPipeline(imap::ImapSession& session, BatchPlan plan, std::string account_id,
                        std::string folder_id);
    HeaderFetchPipeline(const HeaderFetchPipeline&) = delete;
    HeaderFetchPipeline& operator=(const HeaderFetchPipeline&) = delete;

    // UIDs the first batch is expected to answer (the Inbox's newest messages
    // found by position): those its answer lacks are fetched by their list at
    // once, keeping the answers from `min_uid` on, and merged into the first turn.
    void expect_in_first_turn(std::vector<std::uint32_t> uids, std::uint32_t min_uid);

    // Fetches until the open batch has been answered and stores every turn with
    // `store`. A failed fetch ends the fetching: what was fetched before it is
    // still stored, then the fetch's error is answered. A failed store ends both
    // lanes with the store's error. Either way the session is left with no
    // answer pending, ready for the folder's next command.
    runtime::awaitable<Result<void>> run(const StoreTurn& store);

  private:
    using Headers = std::vector<imap::FetchedHeader>;

    runtime::awaitable<void> fetching_lane();
    runtime::awaitable<Result<void>> storing_lane(const StoreTurn& store);
    // Sends the plan's next turn; a failure ends the fetching.
    runtime::awaitable<void> send_turn();
    // The headers of the oldest turn in flight, with the expected UIDs merged in.
    runtime::awaitable<Result<Headers>> receive_turn(std::vector<std::uint32_t> expected);
    // Waits while the storing lane holds kTurnsHeld built turns (waiting or
    // being stored).
    runtime::awaitable<void> wait_for_room();

    imap::HeaderPipeline pipeline_;
    BatchPlan plan_;
    std::string account_id_;
    std::string folder_id_;
    std::vector<std::uint32_t> expected_;
    std::uint32_t expected_min_ = 0;

    // Fetching lane.
    bool fetching_ = true;
    std::optional<Error> fetch_error_;

    // The hand-off. Both lanes run on the caller's strand, so they share it
    // without a lock.
    std::deque<FetchedTurn> handed_;
    std::size_t storing_ = 0;  // turns in the store step under way
    bool handing_done_ = false;
    bool store_failed_ = false;
    runtime::Notifier handed_one_;
    runtime::Notifier took_one_;
};

}  // namespace mail_core::engine
