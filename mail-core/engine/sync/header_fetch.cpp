#include "engine/sync/header_fetch.h"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <iterator>
#include <span>
#include <string_view>

#include "engine/core/log.h"
#include "engine/sync/message_records.h"
#include "imap/exchange.h"

namespace mail_core::engine {

namespace {

// Built turns the storing lane may hold, waiting or being stored, before the
// fetching lane waits: the records of at most this many turns are kept apart
// from the turns being fetched and built.
constexpr std::size_t kTurnsHeld = 3;

// Appends `next`'s headers and records to `turn`'s.
void merge_turn(FetchedTurn& turn, FetchedTurn&& next) {
    turn.headers.insert(turn.headers.end(), std::make_move_iterator(next.headers.begin()),
                        std::make_move_iterator(next.headers.end()));
    turn.records.insert(turn.records.end(), std::make_move_iterator(next.records.begin()),
                        std::make_move_iterator(next.records.end()));
}

// The records of `headers`: header parsing and the preview text, which need no
// store and so run while the previous turn is being stored.
std::vector<model::StoredMessage> build_records(std::span<const imap::FetchedHeader> headers,
                                                std::string_view account_id,
                                                std::string_view folder_id) {
    std::vector<model::StoredMessage> records;
    records.reserve(headers.size());
    for (const auto& header : headers)
        records.push_back(build_stored_message(header, account_id, folder_id));
    return records;
}

// The records of a turn's headers, built in two halves on two threads at once.
// GMime's parser shares some locks across the process, so two threads build
// less than twice as fast, but still faster than one.
runtime::awaitable<std::vector<model::StoredMessage>> build_turn(
    std::span<const imap::FetchedHeader> all, std::string_view account_id,
    std::string_view folder_id) {
    if (all.empty()) co_return std::vector<model::StoredMessage>{};
    const auto first = all.first(all.size() / 2);
    const auto second = all.subspan(all.size() / 2);
    using namespace boost::asio::experimental::awaitable_operators;
    auto [records, rest] = co_await (
        runtime::run_blocking([&] { return build_records(first, account_id, folder_id); }) &&
        runtime::run_blocking([&] { return build_records(second, account_id, folder_id); }));
    records.insert(records.end(), std::make_move_iterator(rest.begin()),
                   std::make_move_iterator(rest.end()));
    co_return records;
}

}  // namespace

HeaderFetchPipeline::HeaderFetchPipeline(imap::ImapSession& session, BatchPlan plan,
                                         std::string account_id, std::string folder_id)
    : pipeline_(session),
      plan_(std::move(plan)),
      account_id_(std::move(account_id)),
      folder_id_(std::move(folder_id)) {}

void HeaderFetchPipeline::expect_in_first_turn(std::vector<std::uint32_t> uids,
                                               std::uint32_t min_uid) {
    expected_ = std::move(uids);
    expected_min_ = min_uid;
}

runtime::awaitable<Result<void>> HeaderFetchPipeline::run(const StoreTurn& store) {
    using namespace boost::asio::experimental::awaitable_operators;
    CO_TRY_VOID(co_await (fetching_lane() && storing_lane(store)));
    if (fetch_error_) co_return fail(std::move(*fetch_error_));
    co_return Result<void>{};
}

runtime::awaitable<void> HeaderFetchPipeline::send_turn() {
    if (auto sent = co_await pipeline_.send(plan_.next_turn()); !sent) {
        fetch_error_ = sent.error();
        fetching_ = false;
    }
}

// The first turn goes out alone: the expected UIDs are checked against its
// answer before anything else is sent. From then on two turns are in flight
// whenever a turn is read, so the server answers the second while this lane
// reads the first and builds the one before. A failed fetch ends the fetching;
// the turn received before it is still built and handed over.
runtime::awaitable<void> HeaderFetchPipeline::fetching_lane() {
    std::optional<Headers> unbuilt;
    co_await send_turn();
    bool first_turn = true;
    while ((fetching_ || unbuilt) && !store_failed_) {
        std::vector<std::uint32_t> expected;
        if (first_turn) {
            expected = std::move(expected_);
        } else {
            while (fetching_ && !plan_.done() && pipeline_.groups_in_flight() < 2)
                co_await send_turn();
        }
        first_turn = false;

        std::span<const imap::FetchedHeader> to_build;
        if (unbuilt) to_build = *unbuilt;
        using namespace boost::asio::experimental::awaitable_operators;
        auto [fetched, built] = co_await (receive_turn(std::move(expected)) &&
                                          build_turn(to_build, account_id_, folder_id_));
        if (unbuilt) {
            co_await wait_for_room();
            handed_.push_back(FetchedTurn{std::move(*unbuilt), std::move(built)});
            handed_one_.notify();
            unbuilt.reset();
        }
        if (!fetching_) continue;
        if (!fetched) {
            fetch_error_ = std::move(fetched.error());
            fetching_ = false;
            co_await pipeline_.drain();
            continue;
        }
        unbuilt = std::move(*fetched);
        if (plan_.done() && !pipeline_.in_flight()) fetching_ = false;
    }
    handing_done_ = true;
    handed_one_.notify();
    // Answers still on their way (after a failed store) are read and dropped,
    // so the session is ready for the folder's next command.
    if (pipeline_.in_flight()) co_await pipeline_.drain();
}

runtime::awaitable<void> HeaderFetchPipeline::wait_for_room() {
    while (handed_.size() + storing_ >= kTurnsHeld && !store_failed_) co_await took_one_.wait();
}

// The turns that waited while the previous store step ran are stored together:
// a transaction pays for each page it changes once, and the pages of the
// indexes that new mail lands in all over (threads, addresses) are shared by
// the messages of many turns, so one transaction for two or three turns writes
// a third fewer pages a message than a transaction each. Turns wait only while
// the storing lane is the slower one, so this also keeps it from falling
// further behind.
runtime::awaitable<Result<void>> HeaderFetchPipeline::storing_lane(const StoreTurn& store) {
    for (;;) {
        while (handed_.empty() && !handing_done_) co_await handed_one_.wait();
        if (handed_.empty()) co_return Result<void>{};
        FetchedTurn turn = std::move(handed_.front());
        handed_.pop_front();
        storing_ = 1;
        for (; !handed_.empty(); handed_.pop_front(), ++storing_)
            merge_turn(turn, std::move(handed_.front()));
        auto stored = co_await store(turn);
        storing_ = 0;
        if (!stored) store_failed_ = true;
        took_one_.notify();
        if (!stored) co_return fail(stored.error());
    }
}

runtime::awaitable<Result<HeaderFetchPipeline::Headers>> HeaderFetchPipeline::receive_turn(
    std::vector<std::uint32_t> expected) {
    CO_TRY(auto answered, co_await pipeline_.receive());
    Headers batch;
    for (auto& part : answered)
        batch.insert(batch.end(), std::make_move_iterator(part.begin()),
                     std::make_move_iterator(part.end()));
    std::vector<std::uint32_t> missing;
    for (auto uid : expected) {
        if (std::none_of(batch.begin(), batch.end(), [&](const auto& h) { return h.uid == uid; }))
            missing.push_back(uid);
    }
    if (missing.empty()) co_return batch;
    // Only the first turn is checked, with nothing sent after it, so this is
    // the one command in flight.
    std::vector<imap::HeaderRequest> request{{imap::uid_set(missing), expected_min_}};
    CO_TRY_VOID(co_await pipeline_.send(std::move(request)));
    CO_TRY(auto extra, co_await pipeline_.receive());
    std::size_t appended = 0;
    for (auto& h : extra.front()) {
        if (std::any_of(batch.begin(), batch.end(), [&](const auto& b) { return b.uid == h.uid; }))
            continue;
        batch.push_back(std::move(h));
        ++appended;
    }
    if (appended > 0) engine_log()->info("按 UID 补拉到 {} 封新邮件", appended);
    std::stable_sort(batch.begin(), batch.end(),
                     [](const auto& x, const auto& y) { return x.uid < y.uid; });
    co_return batch;
}

}  // namespace mail_core::engine
