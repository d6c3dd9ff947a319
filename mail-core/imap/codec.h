// The IMAP wire format: framing of server responses (lines with literals), the
// response parser, and the building of client commands with safe string
// arguments. Free of the async runtime and of <expected>, so the parser can be
// fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail_core::imap {

// Caps that keep a hostile or broken server from exhausting memory.
struct CodecLimits {
    std::size_t max_line = 1024 * 1024;            // one line of a response, literals excluded
    std::size_t max_literal = 256u * 1024 * 1024;  // one literal
    std::size_t max_literals = 100000;             // literals in one response
    int max_depth = 64;                            // nesting of parenthesised lists
};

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

    bool is_status() const { return !status.empty(); }
    // A short printed form for logs ("* 5 EXISTS", "A3 NO [CODE] text").
    std::string summary() const;
};

// Finds where the first complete response in a buffer ends. Keeps its scan
// position between calls, so bytes that arrive piece by piece (a large literal)
// are looked at once.
class Framer {
  public:
    explicit Framer(CodecLimits limits = {}) : limits_(limits) {}

    struct Outcome {
        std::size_t length = 0;  // bytes of the complete response; 0: more bytes needed
        std::string error;       // non-empty: the stream breaks a cap or the syntax
    };
    Outcome next(std::string_view buffer);
    // Forgets the scan state; called after a response was taken off the buffer.
    void reset();

  private:
    CodecLimits limits_;
    std::size_t segment_start_ = 0;  // start of the current line (after a literal)
    std::size_t scan_ = 0;           // where the search for CRLF goes on
    std::size_t literals_ = 0;
};

struct ParseOutcome {
    Response response;
    std::string error;  // non-empty when the response does not parse
    bool ok() const { return error.empty(); }
};

// Parses one complete response as delimited by the Framer (ending with CRLF).
ParseOutcome parse_response(std::string_view frame, const CodecLimits& limits = {});

// Finds the item `name` (compared without ASCII case) of a FETCH response's list.
const Value* fetch_item(const Response& response, std::string_view name);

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
