#include "credentials/strict_json.h"

#include <fmt/format.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace mail_core::credentials {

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
    const char** reach = nullptr;

    reference operator*() const { return *p; }
    CountingIterator& operator++() {
        ++p;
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

std::string at_position(std::string_view text, std::size_t offset, std::string_view kind) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return fmt::format("{}（第 {} 行第 {} 列）", kind, line, column);
}

class FlatObjectReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    FlatObjectReader(const char* begin, const char* const* reach, RepeatedKeys repeated)
        : begin_(begin), reach_(reach), repeated_(repeated) {}

    std::vector<JsonMember> members;
    std::optional<std::string> fault_kind;  // set when the handler stopped the parse
    std::size_t fault_offset = 0;
    std::optional<std::size_t> syntax_offset;  // set by parse_error
    bool finished = false;                     // the top-level object has been closed

    bool null() override { return value(JsonNull{}); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(static_cast<std::int64_t>(v)); }
    bool number_unsigned(number_unsigned_t v) override {
        return value(static_cast<std::uint64_t>(v));
    }
    bool number_float(number_float_t v, const string_t&) override {
        return value(static_cast<double>(v));
    }
    bool string(string_t& v) override { return value(std::move(v)); }
    bool binary(binary_t&) override { return value(JsonNested{}); }

    bool start_object(std::size_t) override {
        if (stack_.empty() && !members_started_) {
            members_started_ = true;
        } else if (!value(JsonNested{})) {
            return false;
        }
        stack_.push_back(Frame{true, {}});
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        if (stack_.empty()) finished = true;
        return true;
    }
    bool start_array(std::size_t) override {
        if (stack_.empty()) return stop("顶层不是 JSON 对象");
        if (!value(JsonNested{})) return false;
        stack_.push_back(Frame{false, {}});
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool key(string_t& k) override {
        Frame& frame = stack_.back();
        bool top = stack_.size() == 1;
        if (!(top && repeated_ == RepeatedKeys::keep_last) && !frame.keys.insert(k).second) {
            return stop("成员名重复");
        }
        if (top) pending_key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
        // nlohmann counts the offending byte as read; its message quotes the
        // bytes it read, so only the position is kept.
        syntax_offset = position > 0 ? position - 1 : 0;
        return false;
    }

  private:
    struct Frame {
        bool is_object;
        std::set<std::string> keys;
    };

    std::size_t here() const { return static_cast<std::size_t>(*reach_ - begin_); }

    bool stop(std::string_view kind) {
        fault_kind = std::string(kind);
        std::size_t offset = here();
        fault_offset = offset > 0 ? offset - 1 : 0;
        return false;
    }

    bool value(JsonScalar v) {
        if (stack_.empty()) return stop("顶层不是 JSON 对象");
        if (stack_.size() == 1) {
            std::size_t offset = here();
            members.push_back(
                JsonMember{std::move(pending_key_), std::move(v), offset > 0 ? offset - 1 : 0});
        }
        return true;
    }

    const char* begin_;
    const char* const* reach_;
    RepeatedKeys repeated_;
    std::vector<Frame> stack_;
    std::string pending_key_;
    bool members_started_ = false;
};

}  // namespace

std::string json_fault(std::string_view text, std::size_t offset, std::string_view kind) {
    return at_position(text, offset, kind);
}

Result<std::vector<JsonMember>> read_flat_object(std::string_view text, RepeatedKeys repeated) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const char* reach = begin;
    FlatObjectReader reader(begin, &reach, repeated);
    CountingIterator first{begin, &reach};
    CountingIterator last{end, &reach};
    bool ok =
        nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, true);
    if (ok) return std::move(reader.members);
    if (reader.fault_kind) return fail(at_position(text, reader.fault_offset, *reader.fault_kind));
    std::size_t offset = reader.syntax_offset.value_or(static_cast<std::size_t>(reach - begin));
    if (reader.finished) return fail(at_position(text, offset, "对象之后还有多余的内容"));
    if (offset >= text.size()) return fail(at_position(text, text.size(), "JSON 文本不完整"));
    return fail(at_position(text, offset, "JSON 语法错误"));
}

Result<StringMap> parse_string_map(std::string_view text) {
    auto members = read_flat_object(text, RepeatedKeys::keep_last);
    if (!members) return fail(std::move(members.error()));
    StringMap map;
    for (auto& m : *members) {
        auto* s = std::get_if<std::string>(&m.value);
        if (!s) return fail(at_position(text, m.offset, "成员的值不是字符串"));
        map.insert_or_assign(std::move(m.name), std::move(*s));
    }
    return map;
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[u >> 4]);
                    out.push_back(hex[u & 0xf]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

std::string serialize_string_map(const StringMap& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : map) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, name);
        out.push_back(':');
        append_json_string(out, value);
    }
    out.push_back('}');
    return out;
}

}  // namespace mail_core::credentials
