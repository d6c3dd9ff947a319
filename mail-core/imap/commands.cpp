/*
 * Turns mailbox operations into IMAP commands on the session's one connection and folds the
 * server's answers into plain values. An operation builds a Command and passes it to exchange or
 * exchange_within; untagged answers reach a handler that writes into a local of the waiting
 * coroutine, and the tagged answer ends the wait. Bulk changes run chunk by chunk and stop at the
 * first failure, so the effects of earlier chunks stay. IDLE and LOGOUT drive the connection
 * directly, because they need to take it out of the session or end it.
 */
#include "imap/commands.h"

#include <algorithm>
#include <set>

#include "imap/exchange.h"
#include "runtime/log.h"

namespace mail_core::imap {

namespace {

bool has_line_break_or_nul(std::string_view s) {
    // The explicit length 3 keeps NUL in the search set; a view built from the literal alone would
    // stop in front of it. Callers check text that goes into a command through raw(), since CRLF
    // ends an IMAP command line.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// `start` must not exceed uids.size(). The span only views the vector, which has to stay alive and
// unchanged while it is used. With 1200 UIDs, starts 0, 500 and 1000 give 500, 500 and min(500,
// 200) = 200 UIDs.
std::span<const std::uint32_t> chunk_of(const std::vector<std::uint32_t>& uids, std::size_t start) {
    return std::span<const std::uint32_t>(uids).subspan(start,
                                                        std::min(kUidChunk, uids.size() - start));
}

}  // namespace

// Keeps order and duplicates and forms no ranges: 3, 4, 9 becomes "3,4,9". An empty span gives an
// empty string, which is no valid IMAP set, so callers avoid sending it.
std::string uid_set(std::span<const std::uint32_t> uids) {
    std::string out;
    for (auto uid : uids) {
        if (!out.empty()) out += ',';
        out += std::to_string(uid);
    }
    return out;
}

// Appends without clearing, so the UIDs of several SEARCH answers add up in `out`. Numbers are
// taken from both places a Response can hold them, and data that is not a number is skipped.
void collect_search_uids(const Response& r, std::vector<std::uint32_t>& out) {
    if (r.name != "SEARCH") return;
    out.insert(out.end(), r.numbers.begin(), r.numbers.end());
    for (const auto& v : r.data) {
        if (auto n = v.as_number()) out.push_back(*n);
    }
}

// Gives sending and answering a limit each, so the whole call may take up to send_limit +
// answer_limit. The handler is passed to both phases because untagged answers can arrive while a
// literal is still waiting to be sent.
runtime::awaitable<Result<Response>> exchange(ImapSession& session, const Command& command,
                                              Duration send_limit, Duration answer_limit,
                                              const UntaggedHandler& on_untagged) {
    CO_TRY(auto conn, open_session_or_error(session));
    Connection* c = conn;
    // Two layers come back: the outer one is empty when the time ran out, the inner one holds the
    // connection's own error. The outer must be tested first.
    auto tag = co_await runtime::with_timeout(send_limit, c->send(command, on_untagged));
    if (!tag) co_return fail(response_timeout_error());
    if (!*tag) co_return fail(imap_error(tag->error()));
    std::string sent = **tag;
    auto done = co_await runtime::with_timeout(answer_limit, c->finish(sent, on_untagged));
    if (!done) co_return fail(response_timeout_error());
    if (!*done) co_return fail(imap_error(done->error()));
    co_return std::move(**done);
}

// Unlike exchange, a single limit spans sending, waiting for literal continuations and the final
// answer.
runtime::awaitable<Result<Response>> exchange_within(ImapSession& session, const Command& command,
                                                     Duration limit,
                                                     const UntaggedHandler& on_untagged) {
    CO_TRY(auto conn, open_session_or_error(session));
    Connection* c = conn;
    auto done = co_await runtime::with_timeout(limit, c->run(command, on_untagged));
    if (!done) co_return fail(response_timeout_error());
    if (!*done) co_return fail(imap_error(done->error()));
    co_return std::move(**done);
}

runtime::awaitable<Result<MailboxStatus>> select_mailbox(ImapSession& session,
                                                         std::string mailbox) {
    MailboxStatus status;
    // The handler writes into `status` by reference, which is valid because this coroutine waits
    // for the exchange to end. Anything the server leaves out keeps its MailboxStatus default.
    UntaggedHandler read = [&status](Response& r) {
        if (r.status == "OK" && (r.code == "UIDVALIDITY" || r.code == "UIDNEXT")) {
            // The code's argument is wrapped as an atom so that as_number does the parsing: "* OK
            // [UIDVALIDITY 17] ..." stores 17, and an argument that is no number changes nothing.
            Value v{Value::Kind::Atom, r.code_args, {}};
            if (auto n = v.as_number())
                (r.code == "UIDVALIDITY" ? status.uidvalidity : status.uidnext) = *n;
        } else if (r.name == "EXISTS" && r.number) {
            status.exists = *r.number;
        }
    };
    Command cmd("SELECT");
    cmd.string(mailbox);
    CO_TRY_VOID(co_await exchange_within(session, cmd, session.timings.command, read));
    co_return status;
}

runtime::awaitable<Result<void>> uid_store_flags(ImapSession& session,
                                                 std::vector<std::uint32_t> uids, std::string flags,
                                                 bool add) {
    // No UIDs means success without any traffic.
    if (uids.empty()) co_return Result<void>{};
    if (has_line_break_or_nul(flags)) co_return fail(unsafe_argument_error());
    for (std::size_t start = 0; start < uids.size(); start += kUidChunk) {
        Command cmd("UID STORE");
        // The parentheses are added here, so `flags` is passed without them: "\\Seen" is sent as
        // "(\\Seen)".
        cmd.raw(uid_set(chunk_of(uids, start)))
            .raw(add ? "+FLAGS.SILENT" : "-FLAGS.SILENT")
            .raw("(" + flags + ")");
        // The limits start anew for each chunk, so a long list is not cut off by its total
        // duration.
        CO_TRY_VOID(
            co_await exchange(session, cmd, session.timings.command, session.timings.answers));
    }
    co_return Result<void>{};
}

// A plain EXPUNGE removes every message marked \Deleted in the selected mailbox, whoever marked
// it. UIDPLUS can name the UIDs to remove, so no search is needed then.
runtime::awaitable<Result<void>> check_expunge_safe(ImapSession& session,
                                                    std::vector<std::uint32_t> uids) {
    if (has_capability(session, "UIDPLUS")) co_return Result<void>{};
    std::vector<std::uint32_t> deleted;
    UntaggedHandler read = [&deleted](Response& r) { collect_search_uids(r, deleted); };
    Command cmd("UID SEARCH");
    cmd.raw("DELETED");
    CO_TRY_VOID(co_await exchange_within(session, cmd, session.timings.command, read));
    std::set<std::uint32_t> given(uids.begin(), uids.end());
    // The marked messages must be a subset of `uids`. With 4 and 7 marked, {4} is refused because
    // of 7, while {4, 7, 9} passes although 9 is not marked.
    for (auto uid : deleted) {
        if (!given.contains(uid)) co_return fail(ErrorKind::other, std::string(kExpungeUnsafeText));
    }
    co_return Result<void>{};
}

namespace {

// What a move's answers tell: the COPYUID sets the server sent, and how many
// messages it expunged.
struct MoveAnswers {
    std::vector<UidSet> copied;
    std::size_t expunged = 0;

    void read(const Response& r) {
        // COPYUID may come in an untagged OK or in the tagged answer, so the callers feed both
        // kinds through here.
        if (auto c = copy_uid(r)) copied.push_back(std::move(c->source));
        // Only zero or non-zero matters to moved(); the count is never matched to single UIDs.
        if (r.name == "EXPUNGE") ++expunged;
    }

    // The UIDs of `chunk` that moved.
    std::vector<std::uint32_t> moved(std::span<const std::uint32_t> chunk) const {
        // For chunk 5, 6, 7: sets naming 5 and 7 give 5, 7; no sets but two expunges give all
        // three; neither gives none. Once a COPYUID set exists, it alone decides.
        if (copied.empty() && expunged == 0) return {};
        std::vector<std::uint32_t> out;
        for (auto uid : chunk) {
            if (copied.empty() ||
                std::ranges::any_of(copied, [&](const UidSet& set) { return set.contains(uid); }))
                out.push_back(uid);
        }
        return out;
    }
};

// UID EXPUNGE in chunks of 500, or a guarded EXPUNGE without UIDPLUS; the
// server's EXPUNGE answers go to `on_untagged`.
runtime::awaitable<Result<void>> expunge_uids(ImapSession& session,
                                              const std::vector<std::uint32_t>& uids,
                                              const UntaggedHandler& on_untagged) {
    // Stops an empty list before it could become a UID EXPUNGE without a set or a mailbox-wide
    // EXPUNGE.
    if (uids.empty()) co_return Result<void>{};
    if (has_capability(session, "UIDPLUS")) {
        for (std::size_t start = 0; start < uids.size(); start += kUidChunk) {
            Command cmd("UID EXPUNGE");
            cmd.raw(uid_set(chunk_of(uids, start)));
            CO_TRY(auto r, co_await exchange(session, cmd, session.timings.command,
                                             session.timings.answers, on_untagged));
        }
        co_return Result<void>{};
    }
    // Must come before the EXPUNGE, which takes no UIDs and cannot be limited to the given ones.
    CO_TRY_VOID(co_await check_expunge_safe(session, uids));
    Command cmd("EXPUNGE");
    CO_TRY_VOID(co_await exchange(session, cmd, session.timings.command, session.timings.answers,
                                  on_untagged));
    co_return Result<void>{};
}

}  // namespace

runtime::awaitable<Result<void>> uid_expunge(ImapSession& session,
                                             std::vector<std::uint32_t> uids) {
    // The empty handler means the EXPUNGE answers are read and dropped.
    co_return co_await expunge_uids(session, uids, {});
}

// Messages move out of the currently selected mailbox. If a chunk fails, the caller gets only the
// error, not the UIDs that earlier chunks already moved.
runtime::awaitable<Result<std::vector<std::uint32_t>>> uid_move_messages(
    ImapSession& session, std::vector<std::uint32_t> uids, std::string target) {
    std::vector<std::uint32_t> moved;
    for (std::size_t start = 0; start < uids.size(); start += kUidChunk) {
        auto chunk = chunk_of(uids, start);
        std::string set = uid_set(chunk);
        // Fresh for each chunk: expunges seen for one chunk must not count as proof that the next
        // one moved.
        MoveAnswers answers;
        UntaggedHandler read = [&answers](Response& r) { answers.read(r); };
        if (has_capability(session, "MOVE")) {
            Command cmd("UID MOVE");
            cmd.raw(set).string(target);
            CO_TRY(auto r, co_await exchange_within(session, cmd, session.timings.command, read));
            // The tagged answer is returned by the exchange and never passes through the handler,
            // so it is read separately.
            answers.read(r);
        } else {
            std::vector<std::uint32_t> part(chunk.begin(), chunk.end());
            // Checked before copying: a refusal after the COPY would leave the messages in both
            // mailboxes. expunge_uids runs the same check again once the flags are set.
            CO_TRY_VOID(co_await check_expunge_safe(session, part));
            Command copy("UID COPY");
            copy.raw(set).string(target);
            CO_TRY(auto copied,
                   co_await exchange_within(session, copy, session.timings.command, read));
            answers.read(copied);
            // The originals are marked only after the COPY succeeded, so a failed copy leaves them
            // untouched.
            CO_TRY_VOID(co_await uid_store_flags(session, part, "\\Deleted", true));
            // The handler is passed on so that expunges are counted; without COPYUID they are the
            // only sign that the chunk moved.
            CO_TRY_VOID(co_await expunge_uids(session, part, read));
        }
        std::ranges::move(answers.moved(chunk), std::back_inserter(moved));
    }
    co_return moved;
}

// A mailbox that already exists is not turned into success: the server's refusal is returned as an
// error.
runtime::awaitable<Result<void>> create_mailbox(ImapSession& session, std::string mailbox) {
    Command cmd("CREATE");
    cmd.string(mailbox);
    CO_TRY_VOID(co_await exchange_within(session, cmd, session.timings.command));
    co_return Result<void>{};
}

runtime::awaitable<Result<void>> subscribe_mailbox(ImapSession& session, std::string mailbox) {
    Command cmd("SUBSCRIBE");
    cmd.string(mailbox);
    CO_TRY_VOID(co_await exchange_within(session, cmd, session.timings.command));
    co_return Result<void>{};
}

runtime::awaitable<Result<void>> append_message(ImapSession& session, std::string mailbox,
                                                std::optional<std::string> flags,
                                                std::string message) {
    Command cmd("APPEND");
    cmd.string(mailbox);
    if (flags) {
        // Trimming comes before the line break check, so a trailing newline is accepted while one
        // inside the list is refused. Blank text becomes "()", whereas an absent `flags` sends no
        // list at all.
        std::string f = *flags;
        auto first = f.find_first_not_of(" \t\r\n");
        auto last = f.find_last_not_of(" \t\r\n");
        f = first == std::string::npos ? std::string() : f.substr(first, last - first + 1);
        if (has_line_break_or_nul(f)) co_return fail(unsafe_argument_error());
        // Accepts both forms: "\\Seen" becomes "(\\Seen)", and "(\\Seen)" stays as it is.
        if (!(f.starts_with("(") && f.ends_with(")"))) f = "(" + f + ")";
        cmd.raw(f);
    }
    cmd.literal(message);
    // This command has its own limit, as it must also cover the wait for the continuation and the
    // upload of the message.
    CO_TRY_VOID(co_await exchange_within(session, cmd, session.timings.append));
    co_return Result<void>{};
}

namespace {

// Waits for the IDLE continuation. A tagged OK for the IDLE means it already ended.
runtime::awaitable<Result<bool>> idle_start(Connection& c, std::string tag) {
    // Untagged answers that arrive before the continuation are skipped and do not count as a push.
    while (true) {
        CO_TRY(auto r, co_await c.read_response());
        if (r.kind == ResponseKind::Continuation) co_return true;
        if (r.kind == ResponseKind::Tagged && r.tag == tag) {
            if (r.status == "OK") co_return false;
            co_return fail(Connection::refusal(r));
        }
    }
}

// idle_read sets exactly one of the two: a push, or completed.
struct IdleEvent {
    std::optional<std::string> push;
    bool completed = false;  // the server ended the IDLE command itself
};

// Reads until a push, the IDLE's own completion or a failure. Keep-alive lines
// (continuations, untagged OK) and answers of other tags are passed over.
runtime::awaitable<Result<IdleEvent>> idle_read(Connection& c, std::string tag) {
    while (true) {
        CO_TRY(auto r, co_await c.read_response());
        if (r.kind == ResponseKind::Continuation) continue;
        if (r.kind == ResponseKind::Tagged) {
            if (r.tag == tag) co_return IdleEvent{std::nullopt, true};
            continue;
        }
        // Any other untagged answer counts as a push, a BYE included.
        if (r.status == "OK") continue;
        co_return IdleEvent{r.summary(), false};
    }
}

}  // namespace

runtime::awaitable<Result<std::optional<std::string>>> idle_wait(ImapSession& session,
                                                                 Duration slice) {
    CO_TRY_VOID(open_session_or_error(session));
    // The session is taken out for the slice; only a clean end puts it back.
    std::unique_ptr<Connection> conn = std::move(session.session);
    // Stays valid after the move above, which empties only the connection pointer and not the
    // session. Every early return below destroys `conn` and leaves the session without a
    // connection.
    const ImapTimings& t = session.timings;

    Command idle("IDLE");
    auto tag = co_await runtime::with_timeout(t.idle_start, conn->send(idle));
    if (!tag) co_return fail(response_timeout_error());
    if (!*tag) co_return fail(imap_error(tag->error()));
    std::string idle_tag = **tag;
    auto started = co_await runtime::with_timeout(t.idle_start, idle_start(*conn, idle_tag));
    if (!started) co_return fail(response_timeout_error());
    if (!*started) co_return fail(imap_error(started->error()));
    // The IDLE is already over, so no DONE may follow; the connection goes back and the slice
    // reports no push.
    if (!**started) {
        session.session = std::move(conn);
        co_return std::optional<std::string>{};
    }

    // One deadline for the whole slice: keep-alive lines do not extend it.
    std::optional<std::string> push;
    bool completed = false;
    // Running out of time is the normal outcome here. It leaves `event` empty, and the cancelled
    // read does not mark the connection as broken.
    auto event = co_await runtime::with_timeout(slice, idle_read(*conn, idle_tag));
    if (event && *event) {
        push = std::move((*event)->push);
        completed = (*event)->completed;
    }
    // A read error ends the wait without a push; DONE then shows a broken connection.

    if (!completed) {
        // DONE is valid only while IDLE runs, hence the test for completion. Connection and tag
        // are passed as parameters, which live in the coroutine frame, instead of captures, which
        // would live in the lambda object.
        auto ended = co_await runtime::with_timeout(
            t.idle_end, [](Connection& c, std::string tag) -> runtime::awaitable<Result<Response>> {
                CO_TRY_VOID(co_await c.write_line("DONE\r\n"));
                // Reads up to the tagged answer so that the next command starts on a clear stream.
                // Pushes arriving in this stretch are not reported.
                co_return co_await c.finish(tag);
            }(*conn, idle_tag));
        if (!ended) co_return fail(response_timeout_error());
        if (!*ended) co_return fail(imap_error(ended->error()));
    }
    session.session = std::move(conn);
    co_return push;
}

// Takes the session by value, so the caller gives up the connection by moving it in.
runtime::awaitable<void> imap_logout(ImapSession session) {
    if (!session.session) co_return;
    // A broken connection refuses writes, so LOGOUT is left out and only the close remains.
    if (session.session->broken()) {
        session.session->close();
        co_return;
    }
    Command cmd("LOGOUT");
    co_await runtime::with_timeout(session.timings.logout, session.session->run(cmd));
    session.session->close();
    session.session.reset();
}

// UIDs come back in the server's order, neither sorted nor freed of duplicates. In IMAP "UID 5:*"
// also matches the last message when its UID is below 5, and such a UID is returned too.
runtime::awaitable<Result<std::vector<std::uint32_t>>> uid_search(ImapSession& session,
                                                                  std::string criterion) {
    if (has_line_break_or_nul(criterion)) co_return fail(unsafe_argument_error());
    std::vector<std::uint32_t> uids;
    UntaggedHandler read = [&uids](Response& r) { collect_search_uids(r, uids); };
    Command cmd("UID SEARCH");
    cmd.raw(criterion);
    CO_TRY_VOID(co_await exchange_within(session, cmd, session.timings.command, read));
    co_return uids;
}

}  // namespace mail_core::imap
