/*
 * Builds the FETCH and SEARCH commands for the selected mailbox, reads their untagged answers
 * through handlers, and turns those into UIDs, flags, headers or a whole message. Header requests
 * go through the pipeline: sending records each command with its tag and UID set, arriving answers
 * are routed to a command and merged per UID, and receiving finishes the oldest group and converts
 * its merged answers. The commands in flight and the group sizes must stay in step, since a group
 * is the first so many commands of the queue. An answer stream that can no longer be matched to
 * its commands ends with the connection closed.
 */
#include "imap/fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>

#include "imap/exchange.h"
#include "imap/text.h"
#include "runtime/log.h"

namespace mail_core::imap {

namespace {

// Gives the value of the first name in `names` that holds a string or an atom; a NIL or a list
// falls through to the next name. The view points into `r`, so callers copy it before `r` changes
// or goes away.
std::string_view item_bytes(const Response& r, std::initializer_list<std::string_view> names) {
    for (auto n : names) {
        if (const Value* v = fetch_item(r, n)) {
            if (v->is_string() || v->is_atom()) return v->text;
        }
    }
    return {};
}

// The header items of one UID's merged FETCH answers.
FetchedHeader header_of(MergedFetch& m) {
    FetchedHeader h;
    h.uid = m.uid;
    h.flags = message_flags_of_fetch(m.response);
    if (const Value* d = fetch_item(m.response, "INTERNALDATE")) {
        // A missing or unreadable date becomes 0, so 0 does not tell a caller which of the two it
        // was.
        if (auto text = d->as_text()) h.date = parse_internaldate(*text).value_or(0);
    }
    if (const Value* sz = fetch_item(m.response, "RFC822.SIZE"))
        h.size = sz->as_number().value_or(0);
    // Answers leave out PEEK and the partial length: BODY.PEEK[HEADER] comes back as BODY[HEADER],
    // and BODY.PEEK[TEXT]<0.2048> as BODY[TEXT]<0>. The RFC822 names are accepted as a fallback.
    h.header = std::string(item_bytes(m.response, {"BODY[HEADER]", "RFC822.HEADER"}));
    h.text = std::string(item_bytes(m.response, {"BODY[TEXT]<0>", "RFC822.TEXT"}));
    // The limit asked for in the command is enforced again here, because a server may send more.
    // The cut is by bytes and can split a multibyte character.
    if (h.text.size() > 2048) h.text.resize(2048);
    return h;
}

// Normalises a Message-ID value: trimmed, angle brackets at both ends removed, one pair put back.
std::string criterion_value(std::string_view name, std::string_view value) {
    if (ascii_lower(name) != "message-id") return std::string(value);
    auto first = value.find_first_not_of(" \t\r\n");
    // A blank Message-ID becomes "<>", as does one made of angle brackets alone.
    if (first == std::string_view::npos) return "<>";
    auto last = value.find_last_not_of(" \t\r\n");
    // " <<a@b>> " is trimmed to "<<a@b>>", loses both brackets at each end, and comes back as
    // "<a@b>".
    std::string_view v = value.substr(first, last - first + 1);
    while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
    return "<" + std::string(v) + ">";
}

// The name goes into the command raw, without quotes, so characters that would end the atom or
// start a string, list or literal are refused, along with controls, space and 8-bit bytes.
bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7f || c == ':' || c == '(' || c == ')' || c == '"' || c == '{' ||
            c == '\\')
            return false;
    }
    return true;
}

// Appends "HEADER name value" to `cmd`, the value as a safe string argument.
bool add_header_criterion(Command& cmd, std::string_view name, std::string_view value, bool space) {
    // A bad name returns before anything is appended, which leaves `cmd` as it was.
    if (!valid_header_name(name)) return false;
    cmd.raw("HEADER " + std::string(name), space).string(criterion_value(name, value));
    return true;
}

// Runs a prepared UID SEARCH within one time limit and gathers the UIDs of all its SEARCH answers.
// Sorting must come before `unique`, which removes only neighbouring repeats: 9,3,9 becomes 3,9,9
// and then 3,9.
runtime::awaitable<Result<std::vector<std::uint32_t>>> run_search(ImapSession& session,
                                                                  const Command& cmd) {
    std::vector<std::uint32_t> uids;
    // The handler holds a reference to a local, which lives in the coroutine frame for as long as
    // the exchange is awaited.
    UntaggedHandler read = [&uids](Response& r) { collect_search_uids(r, uids); };
    CO_TRY_VOID(co_await exchange_within(session, cmd, session.timings.command, read));
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    co_return uids;
}

}  // namespace

FetchItemIndex index_fetch_items(const Response& fetch) {
    FetchItemIndex index;
    if (fetch.data.empty() || !fetch.data[0].is_list()) return index;
    const auto& items = fetch.data[0].items;
    index.reserve(items.size() / 2);
    // The list alternates names and values, so (UID 7 FLAGS (...)) gives uid at 1 and flags at 3.
    // Stopping at i + 1 leaves out a last name that has no value.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].is_atom()) index.try_emplace(ascii_lower(items[i].text), i + 1);
    }
    return index;
}

// Moves the items out of `r`, so the caller must not read them afterwards. Answers without a UID
// are dropped because nothing says which message they describe.
void FetchMerger::add(Response& r) {
    if (r.name != "FETCH") return;
    auto uid = fetch_uid(r);
    if (!uid) return;
    // `merged_.size()` is the place a new entry will take; for a known UID `try_emplace` keeps the
    // old place and `fresh` is false.
    auto [slot, fresh] = by_uid_.try_emplace(*uid, merged_.size());
    if (fresh) {
        // The index has to be built before `r` is moved. It stores positions, not pointers, so it
        // stays right after the move.
        FetchItemIndex index = index_fetch_items(r);
        merged_.push_back({*uid, std::move(r), std::move(index)});
        return;
    }
    if (r.data.empty() || !r.data[0].is_list()) return;
    MergedFetch& m = merged_[slot->second];
    // Without a list there is nothing to append to, so an empty one is put in place. The index
    // built for such an answer is empty too, so the two still agree.
    if (m.response.data.empty() || !m.response.data[0].is_list()) {
        m.response.data.clear();
        m.response.data.push_back(Value{Value::Kind::List, {}, {}});
    }
    auto& items = m.response.data[0].items;
    auto& extra = r.data[0].items;
    for (std::size_t i = 0; i + 1 < extra.size(); i += 2) {
        if (!extra[i].is_atom()) continue;
        // The position is worked out before the two pushes: with 4 elements in the list, the name
        // lands at 4 and its value at 5.
        auto [at, added] = m.items.try_emplace(ascii_lower(extra[i].text), items.size() + 1);
        if (added) {
            items.push_back(std::move(extra[i]));
            items.push_back(std::move(extra[i + 1]));
        } else {
            // The value is replaced in place, so a later FLAGS update wins while the header that
            // arrived earlier stays.
            items[at->second] = std::move(extra[i + 1]);
        }
    }
}

// A missing FLAGS item gives the same result as an empty flag list: all four false. Flags and
// keywords other than these four are ignored.
MessageFlags message_flags_of_fetch(const Response& fetch) {
    MessageFlags f;
    const Value* flags = fetch_item(fetch, "FLAGS");
    if (!flags || !flags->is_list()) return f;
    for (const auto& v : flags->items) {
        if (v.is_word("\\Seen")) f.seen = true;
        if (v.is_word("\\Flagged")) f.flagged = true;
        if (v.is_word("\\Answered")) f.answered = true;
        if (v.is_word("\\Deleted")) f.deleted = true;
    }
    return f;
}

// Consumes `s` from the front, piece by piece, and gives up at the first piece that does not fit.
// Both the syntax and the calendar date must hold, and nothing may follow the zone.
std::optional<std::int64_t> parse_internaldate(std::string_view s) {
    static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    // Reads at most `max` digits and leaves `s` untouched when there are fewer than `min`. A digit
    // too many is not consumed, so the next `literal` or the final empty test fails on it.
    auto number = [&s](std::size_t min, std::size_t max, int& out) {
        std::size_t n = 0;
        out = 0;
        while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9')
            out = out * 10 + (s[n++] - '0');
        if (n < min) return false;
        s.remove_prefix(n);
        return true;
    };
    auto literal = [&s](char c) {
        if (s.empty() || s.front() != c) return false;
        s.remove_prefix(1);
        return true;
    };
    int day, year, hour, minute, second, zone;
    if (!number(1, 2, day) || !literal('-') || s.size() < 3) return std::nullopt;
    std::string mon = ascii_lower(s.substr(0, 3));
    s.remove_prefix(3);
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        if (months[m] == mon) month = m + 1;
    }
    if (month == 0 || !literal('-') || !number(4, 4, year) || !literal(' ') ||
        !number(2, 2, hour) || !literal(':') || !number(2, 2, minute) || !literal(':') ||
        !number(2, 2, second) || !literal(' ') || s.empty())
        return std::nullopt;
    char sign = s.front();
    if (sign != '+' && sign != '-') return std::nullopt;
    s.remove_prefix(1);
    if (!number(4, 4, zone) || !s.empty()) return std::nullopt;
    // Second 60 is let through for leap seconds. Only upper bounds are needed for the time, since
    // `number` reads no sign.
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || zone % 100 > 59)
        return std::nullopt;
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                       std::chrono::day(static_cast<unsigned>(day))};
    // Rejects days that the month lacks, such as 30 February, which pass the range test above.
    if (!ymd.ok()) return std::nullopt;
    std::int64_t secs = sys_days(ymd).time_since_epoch() / std::chrono::seconds(1) + hour * 3600 +
                        minute * 60 + second;
    // The zone was read as one number, hours times 100 plus minutes: 0530 is 530, giving 5 * 3600
    // + 30 * 60 = 19800 seconds.
    std::int64_t offset = (zone / 100) * 3600 + (zone % 100) * 60;
    // Local time is UTC plus the offset, so a "+" zone is subtracted and a "-" zone added.
    // "17-Jul-1996 02:44:25 -0700" gains 25200 seconds and becomes 09:44:25 UTC, 837596665000 ms.
    secs += sign == '+' ? -offset : offset;
    return secs * 1000;
}

// Escapes backslash and double quote, so the value a"b prints as "a\"b". The search commands do
// not use this text; they pass the value through `add_header_criterion`.
std::string header_search_criterion(std::string_view name, std::string_view value) {
    std::string v = criterion_value(name, value);
    std::string escaped;
    for (char c : v) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else
            escaped += c;
    }
    return "HEADER " + std::string(name) + " \"" + escaped + "\"";
}

// Asks for the UIDs of the last `newest` messages of a mailbox holding `count`, and returns them
// in the order the server answers.
runtime::awaitable<Result<std::vector<std::uint32_t>>> fetch_uids_by_sequence(
    ImapSession& session, std::uint32_t count, std::uint32_t newest) {
    // An empty mailbox has no sequence number to name, so no command is sent.
    if (count == 0) co_return std::vector<std::uint32_t>{};
    std::uint32_t back = newest > 0 ? newest - 1 : 0;
    // With count 100 and newest 20, back is 19 and the range is 81:100. With count 10, the
    // comparison stops the unsigned subtraction from wrapping and the range starts at 1. A
    // `newest` of 0 acts like 1 and asks for the last message.
    std::uint32_t first = std::max<std::uint32_t>(1, count > back ? count - back : 0);
    std::vector<std::uint32_t> uids;
    UntaggedHandler read = [&uids](Response& r) {
        if (r.name != "FETCH") return;
        auto uid = fetch_uid(r);
        // A server may answer twice for one message, for example with a flag update; the first
        // arrival keeps its place.
        if (uid && std::find(uids.begin(), uids.end(), *uid) == uids.end()) uids.push_back(*uid);
    };
    Command cmd("FETCH");
    cmd.raw(std::to_string(first) + ":" + std::to_string(count)).raw("(UID)");
    CO_TRY_VOID(
        co_await exchange(session, cmd, session.timings.command, session.timings.answers, read));
    co_return uids;
}

runtime::awaitable<Result<std::vector<FetchedHeader>>> fetch_headers(ImapSession& session,
                                                                     std::string set,
                                                                     std::uint32_t min_uid) {
    std::vector<HeaderRequest> one{{std::move(set), min_uid}};
    CO_TRY(auto answered, co_await fetch_headers_pipelined(session, std::move(one)));
    // One request was sent, so a successful answer holds exactly one list and `front()` exists.
    co_return std::move(answered.front());
}

// Reads each item as an inclusive range, a single number being a range of one. "*" becomes the
// largest 32-bit value, so "40:*" holds every UID from 40 up.
UidRanges UidRanges::parse(std::string_view set) {
    constexpr std::uint32_t kStar = std::numeric_limits<std::uint32_t>::max();
    auto bound = [](std::string_view text) -> std::uint32_t {
        if (text == "*") return kStar;
        std::uint32_t n = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole text must be a number that fits 32 bits; anything else counts as 0, which is
        // not a valid UID.
        return ec == std::errc{} && p == text.data() + text.size() ? n : 0;
    };
    UidRanges out;
    while (!set.empty()) {
        auto comma = set.find(',');
        std::string_view item = set.substr(0, comma);
        set = comma == std::string_view::npos ? std::string_view{} : set.substr(comma + 1);
        auto colon = item.find(':');
        auto a = bound(item.substr(0, colon));
        auto b = colon == std::string_view::npos ? a : bound(item.substr(colon + 1));
        if (a == kStar || b == kStar) out.open_ended_ = true;
        // IMAP lets a range be written either way round, so "27:3" is stored as 3 to 27.
        out.ranges_.emplace_back(std::min(a, b), std::max(a, b));
    }
    return out;
}

bool UidRanges::contains(std::uint32_t uid) const {
    return std::any_of(ranges_.begin(), ranges_.end(),
                       [uid](const auto& r) { return uid >= r.first && uid <= r.second; });
}

// Tests `sent_` rather than `groups_`, because a group is recorded only after its last command is
// out; a send dropped halfway has commands but no group yet. A destructor cannot await the
// answers, so closing is what remains.
HeaderPipeline::~HeaderPipeline() {
    if (!sent_.empty()) abandon();
}

// Closing makes later reads fail instead of picking up leftover answers. Clearing both queues ends
// `in_flight()`, which stops `drain`, and leaves the destructor nothing to do.
void HeaderPipeline::abandon() {
    if (session_.session) session_.session->close();
    sent_.clear();
    groups_.clear();
}

// A FETCH answer belongs to the open command whose set holds its UID; one that
// none holds (the last message that "n:*" answers) to the first open command
// with "*", else to the first open one.
void HeaderPipeline::take(Response& r) {
    if (r.name != "FETCH") return;
    // Counts FETCH answers for the log line, also those that end up with no owner.
    ++answers_;
    Sent* owner = nullptr;
    if (auto uid = fetch_uid(r)) {
        // Commands are tried in the order sent, so when two open sets hold the same UID the
        // earlier one gets the answer.
        for (auto& s : sent_)
            if (s.open && s.set.contains(*uid)) {
                owner = &s;
                break;
            }
    }
    for (auto it = sent_.begin(); !owner && it != sent_.end(); ++it)
        if (it->open && it->set.open_ended()) owner = &*it;
    for (auto it = sent_.begin(); !owner && it != sent_.end(); ++it)
        if (it->open) owner = &*it;
    // An answer without a UID can reach this point through the fallbacks, but the merger then
    // drops it.
    if (owner) owner->merged.add(r);
}

// Writes the commands one after another without waiting for their completions. All sets are
// checked before the first write, so an unsuitable one refuses the whole group with nothing sent.
runtime::awaitable<Result<void>> HeaderPipeline::send(std::vector<HeaderRequest> requests) {
    if (requests.empty()) co_return Result<void>{};
    for (const auto& request : requests) {
        // The length 4 is needed because the list has a NUL in the middle, where a plain C string
        // would end. The set is written raw, so a space or line end would change the command.
        if (request.set.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string::npos)
            co_return fail(unsafe_argument_error());
    }
    CO_TRY(auto conn, open_session_or_error(session_));
    Connection* c = conn;
    // Answers to earlier commands can arrive while this one is being written, and they must reach
    // their owners.
    UntaggedHandler read = [this](Response& r) { take(r); };
    for (auto& request : requests) {
        Command cmd("UID FETCH");
        // PEEK keeps the server from setting \Seen on mail that is merely listed. The UID is asked
        // for because routing and merging depend on it.
        cmd.raw(request.set)
            .raw("(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0.2048>)");
        auto tag = co_await runtime::with_timeout(session_.timings.command, c->send(cmd, read));
        // Two results are nested: the outer one is empty on a time-out, the inner one carries the
        // send error.
        if (!tag || !*tag) {
            // Part of the group may be out: its answers could not be told apart.
            abandon();
            if (!tag) co_return fail(response_timeout_error());
            co_return fail(imap_error(tag->error()));
        }
        Sent s;
        // The set is parsed before `request` is moved away on the next line.
        s.set = UidRanges::parse(request.set);
        s.request = std::move(request);
        s.tag = std::move(**tag);
        sent_.push_back(std::move(s));
    }
    // Recorded last, so that `receive` never counts commands that were not sent. Moving the
    // requests out one by one does not change the size of the vector.
    groups_.push_back(requests.size());
    co_return Result<void>{};
}

// Completes the oldest group, then takes its commands off the front of `sent_`. Reading can also
// finish commands of later groups; their state stays in the queue until their own turn.
runtime::awaitable<Result<std::vector<std::vector<FetchedHeader>>>> HeaderPipeline::receive() {
    using Out = std::vector<std::vector<FetchedHeader>>;
    if (groups_.empty()) co_return Out{};
    auto conn = open_session_or_error(session_);
    if (!conn) {
        abandon();
        co_return fail(conn.error());
    }
    Connection* c = *conn;
    auto start = std::chrono::steady_clock::now();
    // Reset per call, so the logged count covers what was read during this call, including answers
    // for later groups.
    answers_ = 0;
    const std::size_t count = groups_.front();
    UntaggedHandler read = [this](Response& r) { take(r); };
    // Reads until each command of the group is answered; a later one that a
    // server answers earlier is taken on the way.
    for (std::size_t next = 0; next < count; ++next) {
        // A completion may belong to another command, so reading goes on until this one is closed.
        // If the third command finishes first, its entry is marked and the wait for the first
        // continues; its own turn then needs no read.
        while (sent_[next].open) {
            std::vector<std::string> tags;
            // A finished command keeps its place in the list with an empty tag, so the returned
            // index still matches the position in `sent_`.
            for (const auto& s : sent_) tags.push_back(s.open ? s.tag : std::string());
            // The limit starts anew for each completion; it does not cover the group as a whole.
            auto done = co_await runtime::with_timeout(session_.timings.header_answers,
                                                       c->finish_one_of(tags, read));
            if (!done || !*done) {
                abandon();
                if (!done) co_return fail(response_timeout_error());
                co_return fail(imap_error(done->error()));
            }
            auto& finished = sent_[(*done)->index];
            // From here `take` routes no more answers to this command.
            finished.open = false;
            finished.refusal = std::move((*done)->refusal);
        }
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    log::logger("mail_core::imap")
        ->debug("FETCH {}{}：{} 封，{} ms", sent_.front().request.set,
                count > 1 ? fmt::format(" 等 {} 条", count) : "", answers_, ms);

    // The first refusal fails the group, but the loop still removes all its commands. Stopping
    // early would leave some in front of the next group and shift its count.
    std::optional<Error> refused;
    Out out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& s = sent_.front();
        if (s.refusal && !refused) refused = std::move(s.refusal);
        std::vector<FetchedHeader> headers;
        for (auto& m : s.merged.answers()) {
            // For "40:*" in a mailbox whose last UID is 38, the server answers 38; a `min_uid` of
            // 40 drops it.
            if (m.uid < s.request.min_uid) continue;
            headers.push_back(header_of(m));
        }
        // Merged answers stand in order of arrival, which a server may choose freely, while
        // callers are promised UID order.
        std::stable_sort(headers.begin(), headers.end(),
                         [](const auto& a, const auto& b) { return a.uid < b.uid; });
        out.push_back(std::move(headers));
        sent_.pop_front();
    }
    groups_.pop_front();
    if (refused) co_return fail(imap_error(*refused));
    co_return out;
}

// Ends because `receive` either removes one group or, on a failed read, abandons them all. Its
// errors are dropped here, also those of refused commands.
runtime::awaitable<void> HeaderPipeline::drain() {
    while (in_flight()) co_await receive();
}

// An empty request list sends nothing and gives an empty result. If the caller drops this
// coroutine while answers are due, the pipeline's destructor closes the connection.
runtime::awaitable<Result<std::vector<std::vector<FetchedHeader>>>> fetch_headers_pipelined(
    ImapSession& session, std::vector<HeaderRequest> requests) {
    HeaderPipeline pipeline(session);
    CO_TRY_VOID(co_await pipeline.send(std::move(requests)));
    co_return co_await pipeline.receive();
}

runtime::awaitable<Result<std::vector<std::pair<std::uint32_t, MessageFlags>>>> fetch_flags(
    ImapSession& session, std::vector<std::uint32_t> uids) {
    using Out = std::vector<std::pair<std::uint32_t, MessageFlags>>;
    // A UID FETCH with an empty set would be a syntax error, so none is sent.
    if (uids.empty()) co_return Out{};
    FetchMerger merged;
    UntaggedHandler read = [&merged](Response& r) { merged.add(r); };
    Command cmd("UID FETCH");
    cmd.raw(uid_set(uids)).raw("(UID FLAGS)");
    CO_TRY_VOID(
        co_await exchange(session, cmd, session.timings.command, session.timings.answers, read));
    Out out;
    // The server skips UIDs that no longer exist, so the result can be shorter than `uids`; match
    // by UID, not by position.
    for (auto& m : merged.answers()) out.emplace_back(m.uid, message_flags_of_fetch(m.response));
    co_return out;
}

// In IMAP "n:*" includes the last message even when its UID is below n. Nothing is filtered here,
// so with `first` 40 and a last UID of 38 the result can be 38.
runtime::awaitable<Result<std::vector<std::uint32_t>>> search_uids_from(ImapSession& session,
                                                                        std::uint32_t first) {
    Command cmd("UID SEARCH");
    cmd.raw("UID " + std::to_string(first) + ":*");
    co_return co_await run_search(session, cmd);
}

runtime::awaitable<Result<std::vector<std::uint32_t>>> search_all_uids(ImapSession& session) {
    Command cmd("UID SEARCH");
    cmd.raw("ALL");
    co_return co_await run_search(session, cmd);
}

runtime::awaitable<Result<std::string>> fetch_full_message(ImapSession& session,
                                                           std::uint32_t uid) {
    // Stays unset until a body arrives, which keeps an empty message apart from a missing one.
    std::optional<std::string> body;
    UntaggedHandler read = [&body, uid](Response& r) {
        // A UID FETCH answer names its UID (RFC 3501 6.4.8): one without it, or with
        // another, is about another message and must not become this one's body.
        if (body || r.name != "FETCH" || fetch_uid(r) != uid) return;
        for (auto name : {"BODY[]", "RFC822"}) {
            // The text is moved, not copied, as a message can be large. The first name present
            // decides: after a NIL in BODY[] the other name is not tried, but a later answer can
            // still supply the body.
            if (const Value* v = fetch_item(r, name)) {
                // NIL is no body: the message is gone, not empty.
                if (v->is_string() || v->is_atom()) body = std::move(const_cast<Value*>(v)->text);
                return;
            }
        }
    };
    Command cmd("UID FETCH");
    cmd.raw(std::to_string(uid)).raw("BODY.PEEK[]");
    CO_TRY_VOID(co_await exchange(session, cmd, session.timings.message_send,
                                  session.timings.message_answers, read));
    // A server may complete the command with OK and yet send no message, so success alone does not
    // prove there is a body.
    if (!body) co_return fail(ErrorKind::other, std::string(kNoBodyText));
    co_return std::move(*body);
}

runtime::awaitable<Result<std::vector<std::uint32_t>>> search_by_header(ImapSession& session,
                                                                        std::string name,
                                                                        std::string value) {
    Command cmd("UID SEARCH");
    // The name comes from the caller, so its check decides whether the command is sent at all.
    if (!add_header_criterion(cmd, name, value, true)) co_return fail(unsafe_argument_error());
    co_return co_await run_search(session, cmd);
}

runtime::awaitable<Result<std::set<std::uint32_t>>> search_by_message_ids(
    ImapSession& session, std::vector<std::string> message_ids) {
    // The code below reads the first element, so an empty list has to leave here.
    if (message_ids.empty()) co_return std::set<std::uint32_t>{};
    // (A) ; OR ((A)) (B) ; OR (OR ((A)) (B)) (C) ...
    Command cmd("UID SEARCH");
    std::string opening;
    // OR takes two operands and stands before them, so n values need n - 1 openings up front. For
    // three, the text starts "OR (OR ((" and A follows.
    for (std::size_t i = 1; i < message_ids.size(); ++i) opening += "OR (";
    cmd.raw(opening + "(");
    // The result can be ignored because this fixed name passes the name check.
    add_header_criterion(cmd, "Message-ID", message_ids[0], false);
    cmd.raw(")", false);
    for (std::size_t i = 1; i < message_ids.size(); ++i) {
        // The first parenthesis closes one of the "OR (" openings, the second opens the next
        // operand. After B the text is "OR (OR ((A)) (B)", and the next round closes the outer one
        // before C.
        cmd.raw(") (", false);
        add_header_criterion(cmd, "Message-ID", message_ids[i], false);
        cmd.raw(")", false);
    }
    CO_TRY(auto r, co_await run_search(session, cmd));
    co_return std::set<std::uint32_t>(r.begin(), r.end());
}

}  // namespace mail_core::imap
