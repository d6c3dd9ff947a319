/*
 * Speaks IMAP over one transport: bytes go through the framer and the parser and come out as one
 * Response at a time. send writes a command and returns its tag, finish reads until that tag is
 * answered, and run joins the two; untagged answers met on the way go to the caller's handler. The
 * first fatal fault is stored in broken_, after which reads and writes fail at once. Refusals,
 * syntax faults and cancelled operations do not set it.
 */
#include "imap/connection.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/error.hpp>

#include "imap/text.h"
#include "net/server_words.h"
#include "runtime/log.h"

namespace mail_core::imap {

namespace {
// Space requested from the framer per read; a longer response simply takes several reads.
constexpr std::size_t kReadChunk = 64 * 1024;
}

// `tags_used` continues an earlier numbering: with 3, the next command is tagged A4.
Connection::Connection(net::Transport transport, CodecLimits limits, unsigned tags_used)
    : transport_(std::move(transport)), limits_(limits), framer_(limits), tag_counter_(tags_used) {}

std::string Connection::next_tag() {
    return "A" + std::to_string(++tag_counter_);
}

// Builds the text that refusal stores and searches, for example "NO [ALREADYEXISTS] Folder is
// there". Empty parts are left out together with their brackets and spaces.
std::string Connection::refusal_text(const Response& r) {
    std::string out = r.status;
    if (!r.code.empty())
        out += " [" + r.code + (r.code_args.empty() ? "" : " " + r.code_args) + "]";
    if (!r.text.empty()) out += " " + r.text;
    return out;
}

// Lowercases the text first, so the search phrase itself must stay in lower case.
bool is_mails_not_exist_error(std::string_view server_text) {
    return unicode_lower(server_text).find("mails not exist") != std::string::npos;
}

// Compares in upper case, so any phrase added here must be upper case as well.
bool says_already_exists(std::string_view server_text) {
    const auto upper = text::to_upper_root(server_text);
    return upper.find("ALREADYEXISTS") != std::string::npos ||
           upper.find("ALREADY EXISTS") != std::string::npos ||
           upper.find("SAME NAME") != std::string::npos;
}

// The order decides when several tests match: a text that says both that the service is disabled
// and that a name already exists becomes service_disabled. What matches nothing stays a protocol
// error. The connection remains usable, since a refusal is a complete answer.
Error Connection::refusal(const Response& r) {
    std::string text = refusal_text(r);
    // The server's code first; words only where a server sends none.
    auto kind = ErrorKind::protocol;
    if (r.code == "ALREADYEXISTS") {
        kind = ErrorKind::already_exists;
    } else if (net::server_says_service_disabled(text, /*about_imap=*/true)) {
        kind = ErrorKind::service_disabled;
    } else if (says_already_exists(text)) {
        kind = ErrorKind::already_exists;
    } else if (is_mails_not_exist_error(text)) {
        kind = ErrorKind::messages_gone;
    }
    return Error(kind, std::move(text), r.code);
}

// The first reason is kept for later calls, while the returned error carries the current one.
// `why` must not be empty, because an empty broken_ means the connection is intact.
Error Connection::broke(std::string why) {
    if (broken_.empty()) broken_ = why;
    return Error(ErrorKind::connection_lost, std::move(why));
}

Result<void> Connection::deliver(Response& r, const UntaggedHandler& on_untagged) {
    // Without a handler nothing is kept, so such answers are not counted either.
    if (!on_untagged) return {};
    // A command that keeps what it is given would grow without end: past the cap
    // the answer is abandoned, and with it the rest of the stream.
    if (++answers_ > limits_.max_answers) return fail(broke(std::string(kTooManyAnswersText)));
    // With a cap of 3, three answers get here and the fourth breaks the connection. The handler
    // receives a mutable Response and may move from it.
    on_untagged(r);
    return {};
}

runtime::awaitable<Result<Response>> Connection::read_response() {
    while (true) {
        if (!broken_.empty()) co_return fail(broken_error());
        // Buffered data is tried before the socket: when one read brought three responses, the
        // next two calls return without waiting for the network.
        auto frame = framer_.next();
        peak_bytes_ = std::max(peak_bytes_, framer_.peak_bytes());
        if (!frame.error.empty()) co_return fail(broke(frame.error));
        if (frame.frame) {
            auto parsed = parse_response(std::move(*frame.frame), limits_);
            peak_bytes_ = std::max(peak_bytes_, parsed.peak_bytes);
            if (!parsed.ok()) {
                // A cap, unlike a syntax fault, leaves the rest of the answer unread.
                if (parsed.over_cap) co_return fail(broke(parsed.error));
                // The faulty frame has already been taken from the framer, so the next call goes
                // on with the response after it.
                co_return fail(ErrorKind::protocol, parsed.error);
            }
            // A BYE is returned like any other response; its text is kept to explain the
            // disconnect that follows.
            if (parsed.response.kind == ResponseKind::Untagged && parsed.response.status == "BYE")
                bye_text_ = parsed.response.text;
            co_return std::move(parsed.response);
        }
        auto region = framer_.prepare(kReadChunk);
        auto [ec, n] =
            co_await transport_.read_some(boost::asio::buffer(region.data(), region.size()));
        // Commits before looking at the error, so bytes that arrived along with a cancellation are
        // kept for the next call.
        framer_.commit(n);
        if (ec) {
            // Our own time limit cancelled the read: the stream is still usable.
            if (ec == boost::asio::error::operation_aborted)
                co_return fail(ErrorKind::other, ec.message());
            // After a BYE the server is gone whichever way the socket ends: a reset
            // (our last command reached a closed socket) means the same as an EOF.
            bool closed = ec == boost::asio::error::eof ||
                          ec == boost::asio::ssl::error::stream_truncated ||
                          (!bye_text_.empty() && ec == boost::asio::error::connection_reset);
            if (closed) {
                // Set only for a close by the server, which tells it apart from other read
                // failures.
                closed_by_server_ = true;
                if (!bye_text_.empty())
                    co_return fail(broke(std::string(kClosedByServerText) + "：" + bye_text_));
                co_return fail(broke(std::string(kClosedByServerText)));
            }
            co_return fail(broke(ec.message()));
        }
    }
}

// `bytes` is only referenced and must live until the write has finished.
runtime::awaitable<Result<void>> Connection::write_raw(const std::string& bytes) {
    if (!broken_.empty()) co_return fail(broken_error());
    auto ec = co_await transport_.write_all(boost::asio::buffer(bytes));
    if (ec == boost::asio::error::operation_aborted) co_return fail(ErrorKind::other, ec.message());
    // After a BYE a failed write is reported as the server's closing, with the server's own words.
    if (ec && !bye_text_.empty())
        co_return fail(broke(std::string(kClosedByServerText) + "：" + bye_text_));
    if (ec) co_return fail(broke(ec.message()));
    co_return Result<void>{};
}

// Adds no line ending; the caller includes it, as in "DONE\r\n". Taking the line by value keeps it
// alive in the coroutine frame during the write.
runtime::awaitable<Result<void>> Connection::write_line(std::string line) {
    co_return co_await write_raw(line);
}

runtime::awaitable<Result<std::string>> Connection::send(const Command& command,
                                                         const UntaggedHandler& on_untagged) {
    // An invalid command is rejected before a tag is used or a byte is written.
    if (command.error()) co_return fail(ErrorKind::protocol, *command.error());
    if (!broken_.empty()) co_return fail(broken_error());
    std::string tag = next_tag();
    // The answer cap counts per command; finish does not reset it, so answers met while sending
    // count too.
    answers_ = 0;
    auto parts = command.wire(tag);
    // Logs only tag and verb, which keeps the arguments out of the log.
    log::logger("mail_core::imap")->trace("C: {} {}", tag, command.verb());
    // The command is split where a literal begins, so one without literals has a single part and
    // goes out without waiting.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            // A synchronising literal: the server must ask for it first.
            while (true) {
                CO_TRY(auto r, co_await read_response());
                if (r.kind == ResponseKind::Continuation) break;
                if (r.kind == ResponseKind::Tagged) {
                    // The server refused before asking for the literal, so the remaining parts
                    // must not be sent.
                    if (r.tag == tag) co_return fail(refusal(r));
                    continue;
                }
                CO_TRY_VOID(deliver(r, on_untagged));
            }
        }
        CO_TRY_VOID(co_await write_raw(parts[i]));
    }
    co_return tag;
}

// Answers with other tags are skipped, such as the late answer of a command whose time ran out.
// Continuations are ignored as well.
runtime::awaitable<Result<Response>> Connection::finish(const std::string& tag,
                                                        const UntaggedHandler& on_untagged) {
    while (true) {
        CO_TRY(auto r, co_await read_response());
        if (r.kind == ResponseKind::Tagged) {
            if (r.tag != tag) continue;
            if (r.status == "OK") co_return std::move(r);
            co_return fail(refusal(r));
        }
        if (r.kind == ResponseKind::Untagged) {
            CO_TRY_VOID(deliver(r, on_untagged));
        }
    }
}

// Serves several commands in flight: the first listed tag to be answered ends the wait. With tags
// A4 and A5, "A5 NO ..." gives index 1 and a refusal. The caller must drop that tag before waiting
// again, because it will not be answered twice.
runtime::awaitable<Result<Connection::Completion>> Connection::finish_one_of(
    const std::vector<std::string>& tags, const UntaggedHandler& on_untagged) {
    while (true) {
        CO_TRY(auto r, co_await read_response());
        if (r.kind == ResponseKind::Tagged) {
            auto it = std::find(tags.begin(), tags.end(), r.tag);
            if (it == tags.end()) continue;
            Completion done{static_cast<std::size_t>(it - tags.begin()), std::nullopt};
            // The refusal is part of the result, so a failed result means that reading itself
            // failed and not that a command was refused.
            if (r.status != "OK") done.refusal = refusal(r);
            co_return done;
        }
        if (r.kind == ResponseKind::Untagged) {
            CO_TRY_VOID(deliver(r, on_untagged));
        }
    }
}

runtime::awaitable<Result<Response>> Connection::run(const Command& command,
                                                     const UntaggedHandler& on_untagged) {
    CO_TRY(auto tag, co_await send(command, on_untagged));
    co_return co_await finish(tag, on_untagged);
}

// Ends this object's use for commands, as the transport they would need has been moved out.
net::Transport Connection::take_transport() {
    framer_.reset();
    return std::move(transport_);
}

}  // namespace mail_core::imap
