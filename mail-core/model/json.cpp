/*
 * Reads JSON text into a tree and words the errors of the JSON layer. read_document drives
 * nlohmann's SAX parser with a StrictSax handler, which builds the tree and can stop the parse,
 * while CountingIterator records how far the text was consumed. A failure becomes a ParseFault
 * with a byte offset, from which line and column are counted. parse and dump wrap reading and
 * writing as Results, and the two describe_fault functions word the same fault differently.
 */
#include "model/json.h"

#include <fmt/format.h>

#include <iterator>
#include <optional>

namespace mail_core::model::json {

// Follows the parent links from the innermost step outwards and prints them in reverse; the root,
// which has no parent, becomes the "$". The links are raw pointers, so each ancestor must still be
// alive here.
std::string Path::str() const {
    std::vector<const Path*> chain;
    for (const Path* p = this; p && p->parent; p = p->parent) chain.push_back(p);
    std::string out = "$";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->is_index)
            out += fmt::format("[{}]", (*it)->index);
        else
            out += fmt::format(".{}", (*it)->key);
    }
    return out;
}

// Numbers are quoted by value but a string only by its kind, so its content stays out of the error
// text.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return fmt::format("the integer {}", value.dump());
        case Json::value_t::number_float:
            return fmt::format("the number {}", value.dump());
        case Json::value_t::object:
            return "an object";
        case Json::value_t::array:
            return "an array";
        default:
            return "an unsupported value";
    }
}

std::unexpected<Error> type_error(const Path& path, std::string_view expected, const Json& found) {
    return fail(ErrorKind::other, fmt::format("invalid type at {}: expected {}, found {}",
                                              path.str(), expected, describe(found)));
}

// The path is that of the object lacking the key, not of the key: a missing port inside imap is
// reported at $.imap.
std::unexpected<Error> missing_field(const Path& object, std::string_view key) {
    return fail(ErrorKind::other, fmt::format("missing field `{}` at {}", key, object.str()));
}

std::unexpected<Error> encode_failure(std::string_view cause) {
    return fail(ErrorKind::other, fmt::format("序列化失败：{}", cause));
}

namespace {

// Walks the text byte by byte for the parser and remembers how far it got, so a
// fault found by the handler can be given a position.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    // Points to one mark shared by all copies of the iterator, so progress made through any copy
    // counts.
    const char** reach = nullptr;

    reference operator*() const { return *p; }
    CountingIterator& operator++() {
        ++p;
        // The mark only moves forward; a copy that lags behind cannot pull it back.
        if (p > *reach) *reach = p;
        return *this;
    }
    CountingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const CountingIterator& o) const { return p == o.p; }
};

// Builds the document like nlohmann's own DOM parser, but refuses a key that the
// object being built already has, and keeps what a fault needs (never the bytes
// that were read: nlohmann's own messages quote them, so they are dropped).
class StrictSax {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Keeps pointers and a reference only, so the text, the reach mark and the options must
    // outlive the handler.
    StrictSax(const char* begin, const char* const* reach, const ParseOptions& options)
        : begin_(begin), reach_(reach), options_(options) {}

    Document document;
    std::optional<ParseFault> fault;           // set when the handler stopped the parse
    std::optional<std::size_t> syntax_offset;  // set by parse_error
    bool finished = false;                     // the document's value is complete

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(number_integer_t v) { return add(v); }
    bool number_unsigned(number_unsigned_t v) { return add(v); }
    bool number_float(number_float_t v, const string_t&) { return add(v); }
    bool string(string_t& v) { return add(std::move(v)); }
    bool binary(binary_t& v) { return add(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Runs before the member's value arrives: it creates the slot and remembers it for place().
    // Where a top-level repeat is allowed, the second occurrence finds the existing slot, so the
    // later value takes over the first one's position in the object.
    bool key(string_t& k) {
        Json& object = *stack_.back().value;
        bool top = stack_.size() == 1;
        if (object.contains(k) && !(top && options_.top_level_repeats)) {
            stop(ParseFault::Kind::repeated_key);
            // The stack still ends at the object with the repeat, so {"a":[{"b":1,"b":2}]} gives
            // "$.a[0]".
            fault->path = where();
            fault->key = std::move(k);
            return false;
        }
        slot_ = &object[k];
        key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        // nlohmann counts the offending byte as read.
        syntax_offset = position > 0 ? position - 1 : 0;
        return false;
    }

  private:
    struct Frame {
        // Points into the parent's storage, which may move when the parent grows. That is sound
        // because a container gains elements only while it is the innermost open one, when no
        // frame points to a child of it.
        Json* value;
        std::string segment;  // how the parent reaches this container
    };

    // The mark stands one past the last byte the parser took, so one back is that byte; with
    // nothing read the offset stays 0.
    std::size_t here() const {
        auto read = static_cast<std::size_t>(*reach_ - begin_);
        return read > 0 ? read - 1 : 0;
    }

    // Returns false so that a handler method can pass it straight on, which ends the parse without
    // a call to parse_error.
    bool stop(ParseFault::Kind kind) {
        fault.emplace();
        fault->kind = kind;
        fault->offset = here();
        return false;
    }

    // Places `v` where the next value goes and returns it.
    Json* place(Json v) {
        if (stack_.empty()) {
            document.root = std::move(v);
            return &document.root;
        }
        Json& top = *stack_.back().value;
        // A stack of one means the value belongs directly to the root object; deeper members are
        // not listed. The type is taken before v is moved from, since the move leaves it null.
        if (stack_.size() == 1 && top.is_object())
            document.members.push_back(TopMember{key_, v.type(), here()});
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    std::string segment() const {
        if (stack_.empty()) return {};
        const Json& top = *stack_.back().value;
        if (top.is_array()) return fmt::format("[{}]", top.size());
        return "." + key_;
    }

    // Only the first event can fail here, because the stack is no longer empty once a container is
    // open. With require_object, "[1]" stops at its opening bracket.
    bool root_allowed(bool is_object) {
        if (!stack_.empty() || !options_.require_object || is_object) return true;
        return stop(ParseFault::Kind::not_an_object);
    }

    bool add(Json v) {
        if (!root_allowed(false)) return false;
        place(std::move(v));
        // A scalar pushes no frame, so an empty stack here means that the whole document was that
        // scalar.
        if (stack_.empty()) finished = true;
        return true;
    }
    bool open(Json v) {
        if (!root_allowed(v.is_object())) return false;
        // Must be taken before place() adds the container: the array's size is then the index the
        // new element will get, so a third element becomes "[2]".
        std::string seg = segment();
        stack_.push_back({place(std::move(v)), std::move(seg)});
        return true;
    }
    bool close() {
        stack_.pop_back();
        // Closing the outermost container completes the document; read_document relies on this to
        // tell trailing content from a syntax fault.
        if (stack_.empty()) finished = true;
        return true;
    }
    std::string where() const {
        std::string out = "$";
        for (const auto& f : stack_) out += f.segment;
        return out;
    }

    const char* begin_;
    const char* const* reach_;
    const ParseOptions& options_;
    std::vector<Frame> stack_;
    Json* slot_ = nullptr;
    std::string key_;
};

struct LineColumn {
    std::size_t line = 1;
    std::size_t column = 1;
};

LineColumn line_column(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    LineColumn at;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++at.line;
            at.column = 1;
        } else {
            ++at.column;
        }
    }
    return at;
}

}  // namespace

std::expected<Document, ParseFault> read_document(std::string_view text,
                                                  const ParseOptions& options) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const char* reach = begin;
    StrictSax sax(begin, &reach, options);
    CountingIterator first{begin, &reach};
    CountingIterator last{end, &reach};
    bool ok = Json::sax_parse(first, last, &sax, Json::input_format_t::json, /*strict=*/true,
                              /*ignore_comments=*/false);
    if (ok) return std::move(sax.document);
    ParseFault fault;
    // When the handler stopped the parse, its fault already has kind and offset, and only line and
    // column remain to be filled in.
    if (sax.fault) {
        fault = std::move(*sax.fault);
    } else {
        fault.offset = sax.syntax_offset.value_or(static_cast<std::size_t>(reach - begin));
        // This test comes first because "{} x" fails after a complete value and is trailing,
        // whatever the offset. Otherwise the offset decides: "[1," fails at 3, its size, and is
        // incomplete, while "[1,]" fails at 3 of 4 and is a syntax fault.
        if (sax.finished) {
            fault.kind = ParseFault::Kind::trailing;
        } else if (fault.offset >= text.size()) {
            fault.kind = ParseFault::Kind::incomplete;
            fault.offset = text.size();
        } else {
            fault.kind = ParseFault::Kind::syntax;
        }
    }
    auto at = line_column(text, fault.offset);
    fault.line = at.line;
    fault.column = at.column;
    return std::unexpected(std::move(fault));
}

// A repeated key returns early with its name and object path but no position; the other kinds
// share the line and column form.
std::string describe_fault(const ParseFault& fault) {
    std::string_view what;
    switch (fault.kind) {
        case ParseFault::Kind::repeated_key:
            return fmt::format("duplicate field `{}` at {}", fault.key, fault.path);
        case ParseFault::Kind::syntax:
            what = "invalid JSON syntax";
            break;
        case ParseFault::Kind::incomplete:
            what = "unexpected end of the text";
            break;
        case ParseFault::Kind::trailing:
            what = "trailing characters after the value";
            break;
        case ParseFault::Kind::not_an_object:
            what = "expected an object";
            break;
    }
    return fmt::format("parse error at line {}, column {}: {}", fault.line, fault.column, what);
}

namespace {

std::string at_line_column_zh(std::size_t line, std::size_t column, std::string_view kind) {
    return fmt::format("{}（第 {} 行第 {} 列）", kind, line, column);
}

}  // namespace

// Unlike describe_fault, this gives a repeated key a line and column as well, and leaves out path
// and key.
std::string describe_fault_zh(const ParseFault& fault) {
    std::string_view kind;
    switch (fault.kind) {
        case ParseFault::Kind::syntax:
            kind = "JSON 语法错误";
            break;
        case ParseFault::Kind::incomplete:
            kind = "JSON 文本不完整";
            break;
        case ParseFault::Kind::trailing:
            kind = "对象之后还有多余的内容";
            break;
        case ParseFault::Kind::repeated_key:
            kind = "成员名重复";
            break;
        case ParseFault::Kind::not_an_object:
            kind = "顶层不是 JSON 对象";
            break;
    }
    return at_line_column_zh(fault.line, fault.column, kind);
}

std::string fault_at_zh(std::string_view text, std::size_t offset, std::string_view kind) {
    auto at = line_column(text, offset);
    return at_line_column_zh(at.line, at.column, kind);
}

// Runs with the default options, so a root of any kind is accepted and a repeated key fails at the
// top level too. The list of top-level members is dropped.
Result<Json> parse(std::string_view text) {
    auto document = read_document(text);
    if (!document) return fail(ErrorKind::other, describe_fault(document.error()));
    return std::move(document->root);
}

Result<std::string> dump(const Json& value) {
    try {
        // The strict handler makes nlohmann throw on ill-formed UTF-8 instead of replacing or
        // skipping bytes, and the catch turns that into an error result. The -1 keeps the text
        // free of line breaks and indentation.
        return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return encode_failure(e.what());
    }
}

}  // namespace mail_core::model::json
