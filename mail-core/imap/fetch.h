// Reading messages of the selected mailbox: UIDs by position or search, header
// data of new mail in one round trip, flags, whole messages, Message-ID search.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "imap/session.h"

namespace mail_core::imap {

struct MessageFlags {
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool deleted = false;
    bool operator==(const MessageFlags&) const = default;
};

struct FetchedHeader {
    std::uint32_t uid = 0;
    MessageFlags flags;
    std::int64_t date = 0;  // INTERNALDATE in ms since the epoch, 0 when missing or unreadable
    std::uint32_t size = 0;
    std::string header;
    std::string text;  // at most the first 2048 bytes of the body
};

inline constexpr std::string_view kNoBodyText = "服务器没有返回邮件正文（可能已被其他客户端删除）";

runtime::awaitable<Result<std::vector<std::uint32_t>>> fetch_uids_by_sequence(ImapSession& session,
                                                                              std::uint32_t count,
                                                                              std::uint32_t newest);
runtime::awaitable<Result<std::vector<FetchedHeader>>> fetch_headers(ImapSession& session,
                                                                     std::string set,
                                                                     std::uint32_t min_uid);

// One header `UID FETCH`: its UID set ("7,9", "3:27", "40:*") and the lowest UID
// kept from its answer ("40:*" answers the last message even below 40).
struct HeaderRequest {
    std::string set;
    std::uint32_t min_uid = 0;
};

runtime::awaitable<Result<std::vector<std::pair<std::uint32_t, MessageFlags>>>> fetch_flags(
    ImapSession& session, std::vector<std::uint32_t> uids);
// The UIDs of a UID SEARCH come in ascending order, each once: a folder's whole
// list is kept as plain numbers, and lookups go by binary search.
runtime::awaitable<Result<std::vector<std::uint32_t>>> search_uids_from(ImapSession& session,
                                                                        std::uint32_t first);
runtime::awaitable<Result<std::vector<std::uint32_t>>> search_all_uids(ImapSession& session);
runtime::awaitable<Result<std::string>> fetch_full_message(ImapSession& session, std::uint32_t uid);
runtime::awaitable<Result<std::vector<std::uint32_t>>> search_by_header(ImapSession& session,
                                                                        std::string name,
                                                                        std::string value);
// 1 to 50 Message-IDs per call, combined with nested OR.
runtime::awaitable<Result<std::set<std::uint32_t>>> search_by_message_ids(
    ImapSession& session, std::vector<std::string> message_ids);

// The printed criterion: HEADER name "value" (Message-ID values normalised to
// one pair of angle brackets). Commands carry the value as a string argument
// (quoted, or a literal for 8-bit text); CR, LF or NUL refuse the command.
std::string header_search_criterion(std::string_view name, std::string_view value);

MessageFlags message_flags_of_fetch(const Response& fetch);

// "17-Jul-1996 02:44:25 -0700" in ms since the epoch (UTC); nothing when unreadable.
std::optional<std::int64_t> parse_internaldate(std::string_view text);

// Where each item of a FETCH answer stands: the item name, ASCII lower-cased, to
// the position of its value in the answer's list; the first of repeated names.
// Built once per answer, so that looking up many items costs no scan each.
using FetchItemIndex = std::unordered_map<std::string, std::size_t>;
FetchItemIndex index_fetch_items(const Response& fetch);

// The FETCH answers of a command merged per UID, in first-arrival order
// (servers may send several answers, e.g. unsolicited flag updates). A later
// answer's item replaces the same item of an earlier one.
struct MergedFetch {
    std::uint32_t uid = 0;
    Response response;  // the FETCH items of every answer for this UID
    FetchItemIndex items;
};
class FetchMerger {
  public:
    // Takes the items of `r` when it is a FETCH answer with a UID.
    void add(Response& r);
    std::vector<MergedFetch>& answers() { return merged_; }

  private:
    std::vector<MergedFetch> merged_;
    std::unordered_map<std::uint32_t, std::size_t> by_uid_;
};

// A UID set as this client writes it: numbers and ranges joined by ",", where
// "*" stands for the largest UID in the mailbox.
class UidRanges {
  public:
    static UidRanges parse(std::string_view set);
    bool contains(std::uint32_t uid) const;
    bool open_ended() const { return open_ended_; }

  private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
    bool open_ended_ = false;
};

// Header fetches kept in flight on one session. `send` writes a group of
// requests at once; `receive` reads until the oldest group sent is answered and
// gives its headers, a list in UID order per request. Groups sent later are
// answered meanwhile, so the server works while the caller handles what it
// received. Every group sent is received (or drained) before the session runs
// another command; a pipeline dropped with groups in flight, or whose answers
// cannot be read, closes the connection rather than leave them in the stream.
class HeaderPipeline {
  public:
    explicit HeaderPipeline(ImapSession& session) : session_(session) {}
    HeaderPipeline(const HeaderPipeline&) = delete;
    HeaderPipeline& operator=(const HeaderPipeline&) = delete;
    ~HeaderPipeline();

    runtime::awaitable<Result<void>> send(std::vector<HeaderRequest> requests);
    // A refused command fails its group; the groups after it stay in flight.
    runtime::awaitable<Result<std::vector<std::vector<FetchedHeader>>>> receive();
    // Reads and drops the answers of every group in flight.
    runtime::awaitable<void> drain();
    bool in_flight() const { return !groups_.empty(); }
    std::size_t groups_in_flight() const { return groups_.size(); }

  private:
    struct Sent {
        HeaderRequest request;
        UidRanges set;
        std::string tag;
        FetchMerger merged;
        bool open = true;
        std::optional<Error> refusal;
    };
    void take(Response& r);
    void abandon();

    ImapSession& session_;
    std::deque<Sent> sent_;
    std::deque<std::size_t> groups_;  // commands per group, oldest first
    std::size_t answers_ = 0;
};

// The headers of each request, in the order given: one group of a pipeline.
runtime::awaitable<Result<std::vector<std::vector<FetchedHeader>>>> fetch_headers_pipelined(
    ImapSession& session, std::vector<HeaderRequest> requests);

}  // namespace mail_core::imap
