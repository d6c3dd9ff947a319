/*
 * Cuts a server's byte stream into responses, parses each into values, and builds the lines a
 * client sends. Bytes enter a Framer through prepare and commit, and next finds the CRLFs and
 * literal announcements and hands out a Frame, checking sizes against the caps before it stores
 * them. A Parser then walks that Frame line by line and moves each literal into its Value, so a
 * Frame can be parsed only once. Both sides count allocated bytes, and the parser stops when what
 * it holds passes the response cap. The remaining functions read a finished Response or assemble a
 * Command, whose parts are split wherever a literal has to wait for the server.
 */
#include "imap/codec.h"

#include <algorithm>
#include <charconv>

namespace mail_core::imap {

namespace {

char ascii_upper(char c) {
    // Works on ASCII alone, independent of the locale, so the bytes of a UTF-8 sequence pass
    // through unchanged.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = ascii_upper(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

bool parse_u32(std::string_view s, std::uint32_t& out) {
    // Accepts 4294967295 and refuses 4294967296 through `ec`; leading zeros are allowed, so "007"
    // gives 7. On failure `out` keeps the value it had.
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// A literal announcement "{123}" or "{123+}" at the end of a line: its size.
// Returns false when the line does not end with one; sets `bad` when it does but
// the number is unusable.
bool literal_at_end(std::string_view line, std::uint64_t& size, bool& bad) {
    bad = false;
    if (line.empty() || line.back() != '}') return false;
    auto open = line.rfind('{');
    if (open == std::string_view::npos) return false;
    // The two bytes taken off are the braces: in "x {12}" the size is 6 and `open` is 2, which
    // leaves 2 characters, "12".
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty()) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // Only digits are left at this point, so this means a number too large for 64 bits. Text such
    // as "{abc}" has already been returned as an ordinary line end.
    if (ec != std::errc() || p != digits.data() + digits.size()) bad = true;
    return true;
}

bool is_atom_char(char c) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // compare as control characters. They count as atom characters, and so does a backslash, which
    // makes a flag like \Seen one atom.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
    switch (c) {
        case ' ':
        case '(':
        case ')':
        case '{':
        case '"':
            return false;
        default:
            return true;
    }
}

// Walks a frame line by line. Every line ends with CRLF; a line that is not the
// last one ends with a literal's announcement, and the parse reaches the next line
// only through that literal.
class Parser {
  public:
    Parser(Frame& frame, const CodecLimits& limits) : frame_(frame), limits_(limits) {
        // The count starts with everything the frame has allocated, because the frame and the
        // values built from it exist side by side during the parse.
        held_ = frame.lines.capacity() * sizeof(Frame::Line);
        for (const auto& line : frame.lines)
            held_ += line.text.capacity() + line.literal.capacity();
        peak_ = held_;
    }

    ParseOutcome run() {
        ParseOutcome out = parse();
        out.peak_bytes = peak_;
        return out;
    }

  private:
    ParseOutcome parse() {
        ParseOutcome out;
        Response& r = out.response;
        if (frame_.lines.empty() || !enter(0)) return failed("响应没有以 CRLF 结束");
        // A continuation is taken as plain text to the end of the line, and a bare "+" gives an
        // empty text.
        if (peek() == '+') {
            r.kind = ResponseKind::Continuation;
            ++i_;
            if (peek() == ' ') ++i_;
            r.text = std::string(s_.substr(i_, end_ - i_));
            return out;
        }
        if (peek() == '*') {
            r.kind = ResponseKind::Untagged;
            ++i_;
            if (!space()) return failed("无标签响应缺少空格");
        } else {
            r.kind = ResponseKind::Tagged;
            std::string_view tag = word();
            if (tag.empty()) return failed("响应缺少标签");
            r.tag = std::string(tag);
            if (!space()) return failed("标签后缺少空格");
        }
        std::string_view first = word();
        if (first.empty()) return failed("响应缺少内容");
        std::string first_upper = upper(first);
        bool status = first_upper == "OK" || first_upper == "NO" || first_upper == "BAD" ||
                      first_upper == "PREAUTH" || first_upper == "BYE";
        if (r.kind == ResponseKind::Tagged) {
            if (first_upper != "OK" && first_upper != "NO" && first_upper != "BAD")
                return failed("带标签的响应不是 OK、NO 或 BAD");
        }
        if (status) {
            r.status = first_upper;
            resp_text(r);
            return out;
        }
        // For "* 5 EXISTS" the first word is the number and the second the name. A word that does
        // not fit 32 bits is not a number here and becomes the name itself.
        std::uint32_t n = 0;
        if (parse_u32(first, n)) {
            r.number = n;
            if (!space()) return failed("编号后缺少空格");
            std::string_view name = word();
            if (name.empty()) return failed("编号后缺少名称");
            r.name = upper(name);
        } else {
            r.name = first_upper;
        }
        // When this returns false it has put the position back and emptied `numbers`, so values()
        // reads the same text again from the start.
        if (r.name == "SEARCH" && search_numbers(r.numbers)) return out;
        bool ok = values(r.data, 0, false);
        // Past the cap the parse stopped wherever it was: no fallback below applies.
        if (over_cap_) {
            out.error = std::string(kResponseTooLargeText);
            out.over_cap = true;
            return out;
        }
        // values() can succeed with lines still unread: an unclosed "[" makes word() take the rest
        // of the line, a literal's announcement included, and the next line is then not reached.
        if (!ok || !done()) {
            // Data nobody reads is kept without its values instead of failing the
            // whole command; data the client relies on must parse.
            static constexpr std::string_view strict[] = {"FETCH",  "LIST",       "LSUB",
                                                          "SEARCH", "CAPABILITY", "STATUS"};
            if (std::find(std::begin(strict), std::end(strict), r.name) != std::end(strict)) {
                return failed(error_.empty() ? "响应末尾有多余内容" : error_);
            }
            // values() may have filled part of the list before it failed, and a half-read list
            // must not pass for the whole answer.
            r.data.clear();
        }
        // Merging and looking up the items of one answer is cheap only when their
        // number is bounded.
        if (r.name == "FETCH" && !r.data.empty() && r.data[0].is_list() &&
            r.data[0].items.size() / 2 > limits_.max_fetch_items) {
            out.error = std::string(kTooManyFetchItemsText);
            out.over_cap = true;
        }
        return out;
    }

    ParseOutcome failed(std::string why) {
        // Starts from a fresh outcome, so a syntax error carries no partly filled response. The
        // cap errors in parse() are set on `out` instead and keep what was read.
        ParseOutcome out;
        out.error = "无法解析服务器响应：" + why;
        return out;
    }

    // Goes on with line `k`; false when it does not end with CRLF.
    bool enter(std::size_t k) {
        // `s_` views the line's own text, so it is valid only until literal() releases that text.
        // `end_` leaves out the CRLF, which keeps the scanning methods from reading it as content.
        line_ = k;
        s_ = frame_.lines[k].text;
        i_ = 0;
        if (!s_.ends_with("\r\n")) return false;
        end_ = s_.size() - 2;
        return true;
    }
    bool last_line() const { return line_ + 1 >= frame_.lines.size(); }
    // The whole response was read.
    bool done() const { return at_end() && last_line(); }

    // A NUL byte in the line gives the same result as the end of the line, so only at_end() tells
    // them apart. In value() such a byte yields an empty word and fails.
    char peek() const { return i_ < end_ ? s_[i_] : '\0'; }
    // The end of the current line (its CRLF).
    bool at_end() const { return i_ >= end_; }

    bool space() {
        if (peek() != ' ') return false;
        while (peek() == ' ') ++i_;
        return true;
    }

    // A run of atom characters; brackets "[...]" are taken whole (BODY[HEADER.FIELDS (A B)]).
    std::string_view word() {
        std::size_t start = i_;
        while (!at_end()) {
            char c = s_[i_];
            if (c == '[') {
                // The search for "]" ignores spaces and parentheses in between, which would
                // otherwise end the atom. Without a closing bracket the word runs to the end of
                // the line.
                auto close = s_.find(']', i_);
                if (close == std::string_view::npos || close >= end_) {
                    i_ = end_;
                    break;
                }
                i_ = close + 1;
                continue;
            }
            if (!is_atom_char(c)) break;
            ++i_;
        }
        return s_.substr(start, i_ - start);
    }

    // The status text runs to the end of the line: the grammar leaves no place
    // for a literal in it, so the lines after one are not read as text.
    void resp_text(Response& r) {
        // Traced on " [COPYUID 5 3,7:9 11:14] Done": the code is COPYUID, the arguments are "5
        // 3,7:9 11:14" and the text is "Done".
        space();
        if (peek() == '[') {
            ++i_;
            std::size_t start = i_;
            while (!at_end() && s_[i_] != ' ' && s_[i_] != ']') ++i_;
            r.code = upper(s_.substr(start, i_ - start));
            if (peek() == ' ') {
                ++i_;
                std::size_t args = i_;
                // Counts brackets inside the arguments so that only the outer "]" ends them: "[X
                // a[b]c] t" gives the arguments "a[b]c" and the text "t".
                int depth = 0;
                while (!at_end()) {
                    char c = s_[i_];
                    if (c == '[') ++depth;
                    if (c == ']') {
                        if (depth == 0) break;
                        --depth;
                    }
                    ++i_;
                }
                r.code_args = std::string(s_.substr(args, i_ - args));
            }
            if (peek() == ']') ++i_;
            space();
        }
        r.text = std::string(s_.substr(i_, end_ - i_));
        i_ = end_;
    }

    // A SEARCH answer of numbers only, up to the end of the line. A whole
    // folder's UIDs would take a Value each; anything else in the answer (a
    // MODSEQ list, a literal) goes through the values instead.
    bool search_numbers(std::vector<std::uint32_t>& out) {
        const std::size_t start = i_;
        while (true) {
            while (peek() == ' ') ++i_;
            if (done()) return true;
            const std::size_t begin = i_;
            while (!at_end() && s_[i_] != ' ') ++i_;
            std::uint32_t n = 0;
            // "2 5 (MODSEQ 9)" reads 2 and 5 and then stops at "(MODSEQ". Both numbers are dropped
            // and the position goes back, since values() will deliver them as atoms.
            if (!parse_u32(s_.substr(begin, i_ - begin), n)) {
                out.clear();
                i_ = start;
                return false;
            }
            out.push_back(n);
        }
    }

    // Values separated by spaces, up to the end of the line (top level) or ")"; a
    // literal carries them on to the next line.
    bool values(std::vector<Value>& out, int depth, bool in_list) {
        while (true) {
            while (peek() == ' ') ++i_;
            // After a literal the position is already at the start of the next line, so reaching
            // the end here means no more text follows. An open list is then an error.
            if (at_end()) {
                if (in_list) return fail("括号没有闭合");
                return true;
            }
            if (peek() == ')') {
                if (!in_list) return fail("多余的右括号");
                ++i_;
                return true;
            }
            Value v;
            // value() calls back into values() for a list, one level deeper. The inner call counts
            // the list's elements, and keep() below adds only the list's own record.
            if (!value(v, depth)) return false;
            out.push_back(std::move(v));
            if (!keep(out.back())) return false;
        }
    }

    bool fail(std::string why) {
        // The first cause is kept, so a later failure cannot replace the message that explains it.
        if (error_.empty()) error_ = std::move(why);
        return false;
    }

    // Counts a value built (its record and its text) toward the response cap.
    bool keep(const Value& v) {
        // Counts the text's capacity rather than its length, as the frame's buffers are counted,
        // so that moving a literal into a value leaves the total comparable.
        held_ += sizeof(Value) + v.text.capacity();
        peak_ = std::max(peak_, held_);
        if (held_ <= limits_.max_response) return true;
        over_cap_ = true;
        return fail(std::string(kResponseTooLargeText));
    }

    bool value(Value& v, int depth) {
        char c = peek();
        if (c == '(') {
            // Bounds the recursion between value() and values(), and with it the stack. With a
            // limit of 64, the 64th nested list is accepted and the 65th fails.
            if (depth + 1 > limits_.max_depth) return fail("括号嵌套过深");
            ++i_;
            v.kind = Value::Kind::List;
            return values(v.items, depth + 1, true);
        }
        if (c == '"') return quoted(v);
        // "~{" opens a binary literal. The look-ahead is needed because "~" is also an atom
        // character and may begin an ordinary word.
        if (c == '{' || (c == '~' && i_ + 1 < end_ && s_[i_ + 1] == '{')) {
            if (c == '~') ++i_;
            return literal(v);
        }
        std::string_view w = word();
        if (w.empty()) return fail("意外的字符");
        // Only the bare word counts as NIL; a quoted "NIL" went to quoted() above and stays a
        // string.
        if (iequals(w, "NIL")) {
            v.kind = Value::Kind::Nil;
            return true;
        }
        v.kind = Value::Kind::Atom;
        v.text = std::string(w);
        return true;
    }

    // A quoted string: measured first, so that its text is allocated once at its size.
    bool quoted(Value& v) {
        ++i_;
        std::size_t size = 0;
        // `k` runs ahead while `i_` stays on the first character. For a\"b followed by the closing
        // quote, `size` becomes 3, since an escape and its character count once, and `k` ends just
        // past that quote.
        std::size_t k = i_;
        while (true) {
            if (k >= end_) return fail("引号字符串没有结束");
            char d = s_[k++];
            if (d == '"') break;
            if (d == '\r' || d == '\n') return fail("引号字符串含有换行");
            if (d == '\\') {
                if (k >= end_) return fail("引号字符串没有结束");
                ++k;
            }
            ++size;
        }
        v.kind = Value::Kind::String;
        v.text.reserve(size);
        // Stops on the closing quote, which is at k - 1. Skipping a backslash cannot run past the
        // text, because the first pass made sure that a character follows each one.
        for (; i_ + 1 < k; ++i_) {
            if (s_[i_] == '\\') ++i_;
            v.text.push_back(s_[i_]);
        }
        i_ = k;
        return true;
    }

    // A literal, announced at the end of the line: its data is the line's
    // literal, moved into the value, and the parse goes on with the next line.
    bool literal(Value& v) {
        auto close = s_.find('}', i_);
        // The announcement must be the last thing on its line, and another line must follow it,
        // since enter() below indexes that line without a check of its own.
        if (close == std::string_view::npos || close + 1 != end_ || last_line())
            return fail("字面量格式错误");
        std::string_view digits = s_.substr(i_ + 1, close - i_ - 1);
        if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
        std::uint64_t size = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size())
            return fail("字面量长度错误");
        Frame::Line& line = frame_.lines[line_];
        // Compares the announced size with the data the frame really holds, so a Frame put
        // together by hand with the wrong length is refused as well.
        if (size > limits_.max_literal || line.literal.size() != size)
            return fail("字面量长度错误");
        v.kind = Value::Kind::String;
        // The data changes hands (keep() counts it again as the value's); the
        // line's text is done with.
        held_ -= line.literal.capacity() + line.text.capacity();
        v.text = std::move(line.literal);
        // From here until enter() sets the next line, `s_` and `digits` view text that is gone and
        // must not be read.
        std::string().swap(line.text);
        if (!enter(line_ + 1)) return fail("响应没有以 CRLF 结束");
        return true;
    }

    Frame& frame_;
    const CodecLimits& limits_;
    std::size_t line_ = 0;
    std::string_view s_;  // the current line
    std::size_t i_ = 0;
    std::size_t end_ = 0;  // where the current line's CRLF starts
    std::size_t held_ = 0;
    std::size_t peak_ = 0;
    bool over_cap_ = false;
    std::string error_;
};

}  // namespace

std::optional<std::string_view> Value::as_text() const {
    if (kind == Kind::Atom || kind == Kind::String) return std::string_view(text);
    return std::nullopt;
}

std::optional<std::uint32_t> Value::as_number() const {
    std::uint32_t n = 0;
    // The number must have been sent as an atom; a quoted "5" gives nothing.
    if (kind == Kind::Atom && parse_u32(text, n)) return n;
    return std::nullopt;
}

bool Value::is_word(std::string_view word) const {
    return kind == Kind::Atom && iequals(text, word);
}

std::string Response::summary() const {
    std::string out;
    switch (kind) {
        case ResponseKind::Continuation:
            return "+ " + text.substr(0, 200);
        case ResponseKind::Tagged:
            out = tag;
            break;
        case ResponseKind::Untagged:
            out = "*";
            break;
    }
    if (is_status()) {
        out += " " + status;
        if (!code.empty()) out += " [" + code + (code_args.empty() ? "" : " " + code_args) + "]";
        if (!text.empty()) out += " " + text;
    } else {
        if (number) out += " " + std::to_string(*number);
        out += " " + name;
    }
    // The response code and the text come from the server and may be as long as a whole line, so
    // the log form is cut to 300 bytes.
    if (out.size() > 300) out.resize(300);
    return out;
}

// Runs before the buffers are read or changed: until then the buffer's size includes bytes that
// were not written, which next() would take for data. It also drops `region_`, which would dangle
// once next() adds a line and the vector moves its elements.
void Framer::settle() {
    // A region handed out but never committed (the read was cancelled) holds no data.
    if (region_) region_->resize(region_base_);
    region_ = nullptr;
}

std::size_t Framer::held_bytes() const {
    // `current_bytes_` is a running sum, so this costs the same however many lines the response
    // has; prepare() calls it for each read.
    return pending_.capacity() + current_.lines.capacity() * sizeof(Frame::Line) + current_bytes_;
}

void Framer::note_held() {
    peak_ = std::max(peak_, held_bytes());
}

bool Framer::idle() const {
    // Also false in the middle of a literal, because the line that announced it is already in
    // `current_`.
    return start_ == pending_.size() && current_.lines.empty();
}

std::span<char> Framer::prepare(std::size_t max) {
    settle();
    // Literal data goes straight into the literal once nothing else is buffered.
    std::string& target = in_literal_ && start_ == pending_.size() && literal_left_ > 0
                              ? current_.lines.back().literal
                              : pending_;
    // The literal's buffer takes no more than its own bytes. With 100 bytes left and `max` 4096
    // the region is 100 long, and what follows the literal goes to `pending_` on the next call. A
    // caller therefore has to use the returned size, not the one it asked for.
    if (&target != &pending_) max = std::min(max, literal_left_);
    region_ = &target;
    region_base_ = target.size();
    target.resize(region_base_ + max);
    note_held();
    return {target.data() + region_base_, max};
}

void Framer::commit(std::size_t n) {
    // A second commit for the same region does nothing. `n` must not exceed the region's size, or
    // `literal_left_` would wrap below zero.
    if (!region_) return;
    bool literal = region_ != &pending_;
    region_->resize(region_base_ + n);
    region_ = nullptr;
    if (literal) literal_left_ -= n;
}

void Framer::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        // A region may be shorter than asked for while a literal is being filled, hence the loop.
        auto region = prepare(bytes.size());
        std::copy_n(bytes.data(), region.size(), region.data());
        commit(region.size());
        bytes.remove_prefix(region.size());
    }
}

Framer::Outcome Framer::failed(std::string_view why) {
    // The stored text makes the error permanent: next() returns it before looking at any data,
    // until reset() clears it.
    error_ = std::string(why);
    return {std::nullopt, error_};
}

Framer::Outcome Framer::next() {
    settle();
    if (!error_.empty()) return {std::nullopt, error_};
    while (true) {
        if (in_literal_) {
            auto& data = current_.lines.back().literal;
            // Takes the part of the literal that arrived together with its announcement. For {10}
            // with 4 bytes buffered, 4 are copied and 6 remain, which prepare() then directs
            // straight into the literal.
            std::size_t take = std::min(literal_left_, pending_.size() - start_);
            data.append(pending_, start_, take);
            start_ += take;
            literal_left_ -= take;
            if (literal_left_ > 0) return {};
            in_literal_ = false;
            // The search for CRLF resumes after the literal, so line ends inside its data do not
            // split the response.
            scan_ = start_;
        }
        auto crlf = pending_.find("\r\n", std::max(scan_, start_));
        if (crlf == std::string::npos) {
            std::size_t partial = pending_.size() - start_;
            // The caps are checked on the unfinished line too, otherwise a line without a CRLF
            // could grow the buffer without limit.
            if (partial > limits_.max_line) return failed(kLineTooLongText);
            if (size_ + partial > limits_.max_response) return failed(kResponseTooLargeText);
            // Goes back one byte because the last one may be a CR whose LF is still to come: with
            // "OK\r" buffered the next search starts at 2 and finds the pair.
            scan_ = pending_.size() > start_ ? pending_.size() - 1 : start_;
            // Keep the buffer small: drop what was framed, release a large capacity.
            if (start_ == pending_.size()) {
                if (pending_.capacity() > 4 * 64 * 1024) std::string().swap(pending_);
                pending_.clear();
                start_ = scan_ = 0;
            } else if (start_ > 64 * 1024) {
                // Erasing moves the remaining bytes to the front, so it is done only after more
                // than 64 KiB were framed. Both offsets shift by the same amount.
                pending_.erase(0, start_);
                scan_ -= start_;
                start_ = 0;
            }
            return {};
        }
        // A view into `pending_`, so the line has to be copied out before that buffer changes.
        std::string_view line(pending_.data() + start_, crlf - start_);
        if (line.size() > limits_.max_line) return failed(kLineTooLongText);
        size_ += line.size() + 2;
        if (size_ > limits_.max_response) return failed(kResponseTooLargeText);
        std::uint64_t size = 0;
        bool bad = false;
        const bool announces = literal_at_end(line, size, bad);
        if (announces) {
            if (bad || size > limits_.max_literal) return failed(kLiteralTooLargeText);
            // Each line already in `current_` announced a literal, so the number of lines is also
            // the number of literals so far.
            if (current_.lines.size() >= limits_.max_literals) return failed(kTooManyLiteralsText);
            // Written as a subtraction, which cannot wrap because the check above left `size_`
            // within the cap. With the default limits a literal of 256 MiB leaves 4 MiB for the
            // rest of the response.
            if (size > limits_.max_response - size_) return failed(kResponseTooLargeText);
            size_ += size;
        }
        // Each line gets a buffer of its own size: the response is never one
        // buffer that doubles (and is copied) as it grows.
        Frame::Line& added = current_.lines.emplace_back();
        added.text.reserve(line.size() + 2);
        added.text.append(line).append("\r\n");
        current_bytes_ += added.text.capacity();
        start_ = crlf + 2;
        scan_ = start_;
        if (announces) {
            // The announced size is within the caps: reserving it at once means the
            // data is never moved while it arrives.
            added.literal.reserve(static_cast<std::size_t>(size));
            current_bytes_ += added.literal.capacity();
            literal_left_ = static_cast<std::size_t>(size);
            in_literal_ = true;
            note_held();
            // Loops back so that literal bytes already buffered are taken at once; a literal of
            // size 0 passes straight on to the next line.
            continue;
        }
        note_held();
        Outcome out;
        out.frame = std::move(current_);
        current_ = Frame{};
        current_bytes_ = 0;
        size_ = 0;
        // Bytes of a following response stay in `pending_`. One call returns at most one frame, so
        // callers repeat it until no frame comes back before they wait for more input.
        if (start_ == pending_.size()) {
            if (pending_.capacity() > 4 * 64 * 1024) std::string().swap(pending_);
            pending_.clear();
            start_ = scan_ = 0;
        }
        return out;
    }
}

void Framer::reset() {
    // The pending region may point into a buffer that is released below, so it is given up first.
    // `peak_` is kept, as it covers the framer's whole life.
    settle();
    std::string().swap(pending_);
    start_ = scan_ = 0;
    current_ = Frame{};
    current_bytes_ = 0;
    size_ = 0;
    literal_left_ = 0;
    in_literal_ = false;
    error_.clear();
}

ParseOutcome parse_response(Frame&& frame, const CodecLimits& limits) {
    // The parser holds references, not copies: the caller's frame loses its literals and the lines
    // already passed, even when the parse fails.
    Parser p(frame, limits);
    return p.run();
}

ParseOutcome parse_response(std::string_view bytes, const CodecLimits& limits) {
    Framer framer(limits);
    framer.feed(bytes);
    auto out = framer.next();
    ParseOutcome parsed;
    if (!out.error.empty()) {
        parsed.error = std::move(out.error);
    } else if (!out.frame) {
        parsed.error = "无法解析服务器响应：响应没有以 CRLF 结束";
    } else if (!framer.idle()) {
        // Checked before parsing, so a complete response followed by a stray byte is refused
        // rather than read in part.
        parsed.error = "无法解析服务器响应：响应末尾有多余内容";
    } else {
        parsed = parse_response(std::move(*out.frame), limits);
    }
    return parsed;
}

const Value* fetch_item(const Response& response, std::string_view name) {
    if (response.data.empty() || !response.data[0].is_list()) return nullptr;
    const auto& items = response.data[0].items;
    // Steps by pairs, so a value that happens to equal `name` is not taken for an item name, and a
    // last name without a value is ignored. The first match wins, and the pointer is valid only
    // while `response` keeps its data.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].is_atom() && iequals(items[i].text, name)) return &items[i + 1];
    }
    return nullptr;
}

std::optional<std::uint32_t> fetch_uid(const Response& response) {
    if (const Value* v = fetch_item(response, "UID")) return v->as_number();
    return std::nullopt;
}

bool UidSet::contains(std::uint32_t uid) const {
    // Both ends belong to the range.
    for (auto [low, high] : ranges) {
        if (uid >= low && uid <= high) return true;
    }
    return false;
}

std::optional<UidSet> parse_uid_set(std::string_view text) {
    UidSet set;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        const auto colon = piece.find(':');
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        // "3,9:7" gives (3,3) and (7,9), in the order sent. An empty piece has no digits and
        // fails, so "" and "3," are refused, as is "1:2:3". Ranges are not expanded, so even a
        // huge one costs a single pair.
        if (!parse_u32(piece.substr(0, colon), a)) return std::nullopt;
        b = a;
        if (colon != std::string_view::npos && !parse_u32(piece.substr(colon + 1), b))
            return std::nullopt;
        set.ranges.emplace_back(std::min(a, b), std::max(a, b));
        if (comma == std::string_view::npos) return set;
        text.remove_prefix(comma + 1);
    }
}

std::optional<CopyUid> copy_uid(const Response& response) {
    if (response.status != "OK" || response.code != "COPYUID") return std::nullopt;
    std::string_view args = response.code_args;
    std::string_view parts[3];
    for (auto& part : parts) {
        while (args.starts_with(' ')) args.remove_prefix(1);
        const auto space = args.find(' ');
        part = args.substr(0, space);
        args = space == std::string_view::npos ? std::string_view() : args.substr(space);
    }
    while (args.starts_with(' ')) args.remove_prefix(1);
    CopyUid out;
    // Exactly three words are required: a fourth is left over in `args`, and a missing one is an
    // empty part that fails to parse. "5 3,7:9 11:14" gives the UIDVALIDITY 5 and two sets.
    if (!args.empty() || !parse_u32(parts[0], out.uidvalidity)) return std::nullopt;
    auto source = parse_uid_set(parts[1]);
    auto destination = parse_uid_set(parts[2]);
    if (!source || !destination) return std::nullopt;
    out.source = std::move(*source);
    out.destination = std::move(*destination);
    return out;
}

std::string quote_string(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (char c : value) {
        // Both characters need the escape: a"b becomes "a\"b", and a lone backslash would
        // otherwise swallow the closing quote.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

Command& Command::raw(std::string_view text, bool space) {
    // Saves the constructor's words before anything is appended, so that verb() shows no argument.
    // literal() also comes through here before it adds a second part.
    if (verb_.empty() && parts_.size() == 1) verb_ = parts_[0];
    if (space) parts_.back() += ' ';
    parts_.back() += text;
    return *this;
}

Command& Command::string(std::string_view value, bool space) {
    for (unsigned char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            if (!error_) error_ = std::string(kUnsafeArgumentText);
            // An empty string stands in so that chained calls go on, and the first error is kept.
            // wire() does not look at it, so error() has to be read before anything is sent.
            return raw("\"\"", space);
        }
    }
    bool eight_bit = std::any_of(value.begin(), value.end(),
                                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (eight_bit) return literal(value, space);
    return raw(quote_string(value), space);
}

Command& Command::literal(std::string_view value, bool space) {
    raw("{" + std::to_string(value.size()) + "}", space);
    // The data becomes a new part, and whatever is appended later joins it directly after the last
    // byte. The size is in bytes and delimits the data, so unlike string() this takes CR and LF
    // too.
    parts_.emplace_back(value);
    return *this;
}

std::vector<std::string> Command::wire(std::string_view tag) const {
    std::vector<std::string> out;
    out.reserve(parts_.size());
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        // Command("X").literal("ab").raw("c") with the tag A1 gives "A1 X {2}" and "ab c", each
        // with a CRLF. The CRLF of the first part completes the announcement; that of the last
        // ends the command.
        std::string part = i == 0 ? std::string(tag) + " " + parts_[i] : parts_[i];
        part += "\r\n";
        out.push_back(std::move(part));
    }
    return out;
}

}  // namespace mail_core::imap
