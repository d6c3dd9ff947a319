// The IMAP protocol client over one transport: tags commands, writes them (with
// synchronising literals), reads and parses responses. Untagged responses that a
// command does not take are dropped, so nothing piles up. Time limits are the
// callers' business: every operation can be abandoned at any await point.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imap/codec.h"
#include "net/transport.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::imap {

// Receives the untagged responses that arrive while a command runs.
using UntaggedHandler = std::function<void(Response&)>;

// This client closed the connection, or has none.
inline constexpr std::string_view kClosedText = "IMAP 连接已关闭";
// The server ended the connection (after a BYE: followed by its text).
inline constexpr std::string_view kClosedByServerText = "连接已被服务器关闭";
// A command was answered with more untagged responses than CodecLimits allows.
inline constexpr std::string_view kTooManyAnswersText = "服务器对这条命令返回的响应过多";

// The words of servers that refuse without a response code, read once where a
// refusal becomes an error (Connection::refusal), so that code decides on the
// kind. `server_text` is a refusal's text ("NO [CODE] text").
//
// True when the words, lower-cased, contain "mails not exist" (a provider's
// answer to a UID MOVE of mail that was moved meanwhile).
bool is_mails_not_exist_error(std::string_view server_text);
// True when the words, ASCII upper-cased, contain "ALREADYEXISTS", "ALREADY
// EXISTS" or "SAME NAME" (a CREATE of a name that is taken, also by a folder
// the server does not list).
bool says_already_exists(std::string_view server_text);

class Connection {
  public:
    // `tags_used`: tags already spent on this connection (a protocol client made
    // anew after STARTTLS goes on counting, so no tag repeats).
    explicit Connection(net::Transport transport, CodecLimits limits = {}, unsigned tags_used = 0);

    unsigned tags_used() const { return tag_counter_; }

    // Set once the byte stream can no longer be used: the connection broke, the
    // server closed it, or its answer broke a cap in the middle of a response.
    // Every later read or write fails at once with the error that broke it.
    bool broken() const { return !broken_.empty(); }
    // Set when the server ended the connection (an end of stream, or a reset after
    // its BYE) rather than the stream failing.
    bool closed_by_server() const { return closed_by_server_; }

    // The next response from the server. The error is a description of a read,
    // framing or parse failure (kind `protocol`), or of the connection breaking or
    // the server closing it (kind `connection_lost`).
    runtime::awaitable<Result<Response>> read_response();

    // Tags and writes `command`; for each literal waits for the continuation
    // request. Returns the tag. A refused argument or a tagged answer before a
    // continuation is an error.
    runtime::awaitable<Result<std::string>> send(const Command& command,
                                                 const UntaggedHandler& on_untagged = {});

    // Reads until the tagged completion of `tag`: OK gives the response, NO or BAD
    // an error with the server's text. Tagged answers of other tags are dropped.
    runtime::awaitable<Result<Response>> finish(const std::string& tag,
                                                const UntaggedHandler& on_untagged = {});

    // The tagged completion of one of several commands in flight: its index, and
    // for NO or BAD the refusal (as `refusal` makes it).
    struct Completion {
        std::size_t index = 0;
        std::optional<Error> refusal;
    };

    // Reads until the tagged completion of any of `tags` (commands sent one after
    // another without waiting). Tagged answers of other tags are dropped; the
    // error is a read failure.
    runtime::awaitable<Result<Completion>> finish_one_of(const std::vector<std::string>& tags,
                                                         const UntaggedHandler& on_untagged = {});

    // send, then finish.
    runtime::awaitable<Result<Response>> run(const Command& command,
                                             const UntaggedHandler& on_untagged = {});

    // Writes a line without a tag (DONE, a SASL response). Not logged.
    runtime::awaitable<Result<void>> write_line(std::string line);

    // Hands the transport back, discarding every byte read but not yet parsed.
    net::Transport take_transport();

    // The most bytes one response held at once while it was read and parsed:
    // what the response cap bounds.
    std::size_t peak_bytes() const { return peak_bytes_; }

    // Closes the stream; later reads and writes fail with kClosedText.
    void close() {
        broke(std::string(kClosedText));
        transport_.close();
    }

    // "NO [CODE] text" for a tagged completion that is not OK.
    static std::string refusal_text(const Response& response);
    // That text as an error carrying the server's response code. Its kind is
    // `already_exists` for ALREADYEXISTS (or words that say so), `messages_gone`
    // for the words of a server whose messages are gone, `service_disabled` when
    // the words say IMAP is switched off for the account, else `protocol`.
    static Error refusal(const Response& response);

  private:
    std::string next_tag();
    runtime::awaitable<Result<void>> write_raw(const std::string& bytes);
    // Marks the connection broken with `why` and returns it as the error (kind
    // `connection_lost`).
    Error broke(std::string why);
    // The error every use of a broken connection fails with.
    Error broken_error() const { return Error(ErrorKind::connection_lost, broken_); }
    // Hands `r` to the command's handler, counting the answers it takes.
    Result<void> deliver(Response& r, const UntaggedHandler& on_untagged);

    net::Transport transport_;
    CodecLimits limits_;
    Framer framer_;
    unsigned tag_counter_ = 0;
    std::size_t answers_ = 0;  // untagged responses handed to the current command
    std::string broken_;
    std::string bye_text_;  // the last BYE, shown when the connection then ends
    bool closed_by_server_ = false;
    std::size_t peak_bytes_ = 0;
};

}  // namespace mail_core::imap
