// The IMAP wire format: framing of server responses (lines with literals), the
// response parser, and the building of client commands with safe string
// arguments. Free of the async runtime and of <expected>, so the parser can be
// fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mail_core::imap {

// Caps that keep a hostile or broken server from exhausting memory or CPU time.
struct CodecLimits {
    std::size_t max_line = 1024 * 1024;            // one line of a response, literals excluded
    std::size_t max_literal = 256u * 1024 * 1024;  // one literal: the largest message accepted
    std::size_t max_literals = 100000;             // literals in one response
    // One response, its lines and its literals: a little above the largest
    // message, so that a whole message with its FETCH items fits but many large
    // literals or lines do not. The parser holds what it builds to the same cap.
    std::size_t max_response = 260u * 1024 * 1024;
    std::size_t max_fetch_items = 10000;  // name-value pairs in one FETCH answer
    std::size_t max_answers = 100000;     // untagged responses one command takes
    int max_depth = 64;                   // nesting of parenthesised lists
};

// The causes given when the server's answer breaks a cap.
inline constexpr std::string_view kLineTooLongText = "服务器响应行过长";
inline constexpr std::string_view kLiteralTooLargeText = "服务器发送的字面量过大";
inline constexpr std::string_view kTooManyLiteralsText = "服务器响应含有过多字面量";
inline constexpr std::string_view kResponseTooLargeText = "服务器的单条响应过大";
inline constexpr std::string_view kTooManyFetchItemsText = "服务器的 FETCH 响应含有过多数据项";

// One element of a response: atom, string (quoted or literal), NIL or list.
struct Value {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Nil;
    std::string text;          // the atom's text or the string's bytes
    std::vector<Value> items;  // a list's elements

    bool is_atom() const { return kind == Kind::Atom; }
    bool is_string() const { return kind == Kind::String; }
    bool is_nil() const { return kind == Kind::Nil; }
    bool is_list() const { return kind == Kind::List; }
    // An atom or string: its text; NIL: nothing.
    std::optional<std::string_view> as_text() const;
    // An atom of decimal digits that fits 32 bits.
    std::optional<std::uint32_t> as_number() const;
    // An atom equal to `word` (ASCII letters compared without case).
    bool is_word(std::string_view word) const;
};

enum class ResponseKind { Tagged, Untagged, Continuation };

struct Response {
    ResponseKind kind = ResponseKind::Untagged;
    std::string tag;        // tagged responses only
    std::string status;     // OK, NO, BAD, PREAUTH or BYE (upper-case); empty for data
    std::string code;       // response code name, upper-case, e.g. "UIDNEXT"
    std::string code_args;  // the rest of the response code, as sent
    std::string text;       // human-readable text (status and continuation)
    std::optional<std::uint32_t> number;  // "* 5 EXISTS": 5
    std::string name;                     // data name, upper-case: EXISTS, FETCH, LIST, ...
    std::vector<Value> data;              // the values after the name
    // SEARCH: the numbers, when the answer has nothing else (then `data` is empty).
    std::vector<std::uint32_t> numbers;

    bool is_status() const { return !status.empty(); }
    // A short printed form for logs ("* 5 EXISTS", "A3 NO [CODE] text").
    std::string summary() const;
};

// One complete response as read from the stream, cut at its literals. Each line
// holds the response's text up to and including a CRLF and, when the line ends
// with a literal's announcement "{N}\r\n", that literal's data; the last line
// announces none. Every part is a buffer of its own, allocated at its size: a
// response is never gathered into one buffer that grows (and is copied) while it
// arrives, and the parser can release each line once it has taken its values.
struct Frame {
    struct Line {
        std::string text;
        std::string literal;
    };
    std::vector<Line> lines;
};

// Cuts a byte stream into responses. The stream's bytes are written into the
// region prepare() hands out: while a literal arrives that is the literal's own
// buffer, so its bytes are written once and moved from there into the response.
class Framer {
  public:
    explicit Framer(CodecLimits limits = {}) : limits_(limits) {}

    // A region of at most `max` bytes for the next bytes of the stream.
    std::span<char> prepare(std::size_t max);
    // `n` bytes were written at the start of the last region handed out.
    void commit(std::size_t n);
    // prepare and commit of `bytes` (tests, the fuzz target).
    void feed(std::string_view bytes);

    struct Outcome {
        std::optional<Frame> frame;  // a complete response; nothing: more bytes needed
        std::string error;           // non-empty: the stream breaks a cap or the syntax
    };
    // Once an error was reported, every later call reports it again.
    Outcome next();
    // Forgets everything buffered (the transport changes under STARTTLS).
    void reset();
    // Whether every byte fed so far went out in a frame.
    bool idle() const;

    // The most bytes the framer held at once: its read buffer and the response
    // being assembled, by allocated size.
    std::size_t peak_bytes() const { return peak_; }

  private:
    void settle();
    std::size_t held_bytes() const;
    void note_held();
    Outcome failed(std::string_view why);

    CodecLimits limits_;
    std::string pending_;            // bytes read but not yet framed, from start_
    std::size_t start_ = 0;          // start of the current line segment in pending_
    std::size_t scan_ = 0;           // where the search for CRLF goes on
    Frame current_;                  // the response being assembled
    std::size_t size_ = 0;           // its bytes so far, lines and literals
    std::size_t current_bytes_ = 0;  // what its lines and literals allocated
    std::size_t peak_ = 0;
    std::size_t literal_left_ = 0;  // bytes of the current literal still to come
    bool in_literal_ = false;
    std::string* region_ = nullptr;  // the buffer of the last prepare(), until commit
    std::size_t region_base_ = 0;
    std::string error_;
};

struct ParseOutcome {
    Response response;
    // Non-empty when the response does not parse, or kResponseTooLargeText when
    // what the parse held broke the response cap.
    std::string error;
    // The error is a broken cap (the response's size or its number of FETCH
    // items), not a syntax fault: the parse stopped where it was.
    bool over_cap = false;
    // The most bytes the frame not yet parsed and the values built held at once.
    std::size_t peak_bytes = 0;
    bool ok() const { return error.empty(); }
};

// Parses a response delimited by the Framer. Literal data is moved into the
// values, and each line is released once the parse has gone past it.
ParseOutcome parse_response(Frame&& frame, const CodecLimits& limits = {});
// Parses `bytes` as exactly one complete response (literal data in place), framed
// as the stream would be (tests, the fuzz target).
ParseOutcome parse_response(std::string_view bytes, const CodecLimits& limits = {});

// A set of UIDs as the server writes it ("3,7:9"): ranges in either order.
struct UidSet {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // low, high
    bool contains(std::uint32_t uid) const;
};
// The set of `text`; nothing when it is not one (a "*" included).
std::optional<UidSet> parse_uid_set(std::string_view text);

// The COPYUID response code (RFC 4315) of a COPY or MOVE: the destination's
// UIDVALIDITY, the source UIDs that were copied and the UIDs they got.
struct CopyUid {
    std::uint32_t uidvalidity = 0;
    UidSet source;
    UidSet destination;
};
// The COPYUID of `response` (a tagged or untagged OK), when it carries one that reads.
std::optional<CopyUid> copy_uid(const Response& response);

// Finds the item `name` (compared without ASCII case) of a FETCH response's list.
const Value* fetch_item(const Response& response, std::string_view name);
// The UID item of a FETCH response, when it has one that is a number.
std::optional<std::uint32_t> fetch_uid(const Response& response);

// A client command without its tag. Literal arguments split it into parts: each
// part after the first is sent once the server answered the previous one with a
// continuation request.
class Command {
  public:
    explicit Command(std::string_view words) { parts_.emplace_back(words); }

    // Appends a space (unless `space` is false) and `text` unchanged (atoms,
    // numbers, sets, lists built by the caller).
    Command& raw(std::string_view text, bool space = true);
    // Appends a space and `value` as a string: quoted when it is plain ASCII,
    // a literal when it has 8-bit bytes. CR, LF and NUL make the command unusable.
    Command& string(std::string_view value, bool space = true);
    // Appends a space and `value` as a synchronising literal.
    Command& literal(std::string_view value, bool space = true);
    // Marks the command as carrying secrets, so its lines are never logged.
    Command& sensitive() {
        sensitive_ = true;
        return *this;
    }

    bool is_sensitive() const { return sensitive_; }
    // Set when an argument could not be written safely.
    const std::optional<std::string>& error() const { return error_; }
    // The parts with line ends; `tag` goes before the first part.
    std::vector<std::string> wire(std::string_view tag) const;
    // The command's words up to the first argument, for logs.
    std::string_view verb() const { return verb_.empty() ? std::string_view(parts_[0]) : verb_; }

  private:
    std::vector<std::string> parts_;
    std::string verb_;
    std::optional<std::string> error_;
    bool sensitive_ = false;
};

// The IMAP quoted form of `value` (double quotes, backslash and quote escaped).
// Callers make sure it carries no CR, LF, NUL or 8-bit bytes.
std::string quote_string(std::string_view value);

// The description used when a command argument is refused.
inline constexpr std::string_view kUnsafeArgumentText = "参数含有回车、换行或空字符，已拒绝发送";

}  // namespace mail_core::imap
