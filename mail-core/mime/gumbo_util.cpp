#include "mime/gumbo_util.h"

#include <cstddef>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace mail_core::mime::detail {

namespace {

using NameSet = std::set<std::string, std::less<>>;

const NameSet kVoid = {"area",  "base",  "basefont", "bgsound", "br",    "col",    "embed",
                       "frame", "hr",    "image",    "img",     "input", "keygen", "link",
                       "meta",  "param", "source",   "track",   "wbr"};

// Content up to the matching end tag is text to the tokenizer. Start tags inside
// still count towards the depth (in some contexts the parser reads them as
// tags), end tags inside close nothing.
const NameSet kRawText = {"script", "style",   "textarea", "title",   "xmp",
                          "iframe", "noembed", "noframes", "noscript"};

// Closed by the adoption agency, which may leave their content nested: only an
// end tag that finds one of them on top closes it here. When an ancestor closes
// them, the parser reopens them at the next content, so they stay counted.
const NameSet kFormatting = {"a",    "b", "big",   "code",   "em",     "font", "i",
                             "nobr", "s", "small", "strike", "strong", "tt",   "u"};

// End tags do not close elements past these (the parser's scope boundaries and
// the elements that change how it reads end tags).
const NameSet kScopeBoundary = {"applet", "caption",  "html", "table", "td",     "th",    "marquee",
                                "object", "template", "svg",  "math",  "button", "select"};
// Boundaries for the end tags of table parts, which close open cells.
const NameSet kTableScopeBoundary = {"html", "table", "template"};
const NameSet kTableParts = {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption"};
// Markers of the list of formatting elements: formatting closed inside them is
// not reopened outside.
const NameSet kMarkers = {"applet", "caption", "marquee", "object", "template", "td", "th"};

// Start tags that close the open element of these names when it is on top.
const NameSet kClosesParagraph = {
    "address", "article", "aside",   "blockquote", "center",   "details",    "dialog", "dir",
    "div",     "dl",      "dd",      "dt",         "fieldset", "figcaption", "figure", "footer",
    "form",    "h1",      "h2",      "h3",         "h4",       "h5",         "h6",     "header",
    "hgroup",  "hr",      "li",      "listing",    "main",     "menu",       "nav",    "ol",
    "p",       "pre",     "section", "summary",    "table",    "ul"};

bool closes_on_top(std::string_view start, std::string_view top) {
    if (top == "p") return kClosesParagraph.contains(start);
    if (top == "li") return start == "li";
    if (top == "dt" || top == "dd") return start == "dt" || start == "dd";
    if (top == "option") return start == "option" || start == "optgroup";
    if (top == "optgroup") return start == "optgroup";
    if (top == "td" || top == "th")
        return start == "td" || start == "th" || start == "tr" || start == "tbody" ||
               start == "thead" || start == "tfoot";
    if (top == "tr")
        return start == "tr" || start == "tbody" || start == "thead" || start == "tfoot";
    if (top == "tbody" || top == "thead" || top == "tfoot")
        return start == "tbody" || start == "thead" || start == "tfoot";
    if (top == "rb" || top == "rt" || top == "rp" || top == "rtc")
        return start == "rb" || start == "rt" || start == "rp" || start == "rtc";
    return false;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The end of the tag that starts at `lt` (one past its '>'), quotes respected;
// the end of the input when it never closes.
std::size_t tag_end(std::string_view html, std::size_t lt) {
    char quote = 0;
    for (std::size_t i = lt + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            // Quotes open values only after '='.
            std::size_t k = i;
            while (k > lt && is_space(html[k - 1])) --k;
            if (k > lt && html[k - 1] == '=') quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html.size();
}

// The position of "</name" (any letter case) from `from`, or npos.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
    for (std::size_t i = html.find("</", from); i != std::string_view::npos;
         i = html.find("</", i + 2)) {
        if (i + 2 + name.size() > html.size()) return std::string_view::npos;
        if (lower(html.substr(i + 2, name.size())) != name) continue;
        const std::size_t after = i + 2 + name.size();
        if (after == html.size() || is_space(html[after]) || html[after] == '/' ||
            html[after] == '>')
            return i;
    }
    return std::string_view::npos;
}

class NestingCap {
  public:
    explicit NestingCap(std::size_t max_depth) : max_depth_(max_depth) {}

    // True when the start tag is to be written.
    bool start(const std::string& name) {
        // Inside the flattened part nothing reaches the parser, so nothing closes.
        if (dropped_ == 0)
            while (!open_.empty() && closes_on_top(name, open_.back())) pop();
        if (kVoid.contains(name)) return true;
        if (dropped_ > 0 || open_.size() >= max_depth_) {
            ++dropped_;
            return false;
        }
        push(name);
        return true;
    }

    // True when the end tag is to be written.
    bool end(const std::string& name) {
        if (dropped_ > 0) {
            // Somewhere inside the flattened part: its end tags go with its start tags.
            --dropped_;
            return false;
        }
        auto found = positions_.find(name);
        if (found == positions_.end() || found->second.empty()) return true;
        const std::size_t at = found->second.back();
        if (kFormatting.contains(name)) {
            if (at + 1 == open_.size()) pop();
            return true;
        }
        const std::vector<std::size_t>& bounds =
            kTableParts.contains(name) ? table_boundaries_ : boundaries_;
        if (!bounds.empty() && bounds.back() > at) return true;
        // Formatting elements above the closed one are reopened by the parser
        // unless a marker lies between.
        std::vector<std::string> reopened;
        for (std::size_t i = open_.size(); i-- > at + 1;) {
            if (kMarkers.contains(open_[i])) reopened.clear();
            if (kFormatting.contains(open_[i])) reopened.push_back(open_[i]);
        }
        while (open_.size() > at) pop();
        for (std::size_t i = reopened.size(); i-- > 0;) {
            if (open_.size() >= max_depth_) break;
            push(reopened[i]);
        }
        return true;
    }

  private:
    void push(const std::string& name) {
        positions_[name].push_back(open_.size());
        if (kScopeBoundary.contains(name)) boundaries_.push_back(open_.size());
        if (kTableScopeBoundary.contains(name)) table_boundaries_.push_back(open_.size());
        open_.push_back(name);
    }
    void pop() {
        const std::string& name = open_.back();
        positions_[name].pop_back();
        const std::size_t at = open_.size() - 1;
        if (!boundaries_.empty() && boundaries_.back() == at) boundaries_.pop_back();
        if (!table_boundaries_.empty() && table_boundaries_.back() == at)
            table_boundaries_.pop_back();
        open_.pop_back();
        dropped_ = 0;
    }

    const std::size_t max_depth_;
    std::vector<std::string> open_;
    std::map<std::string, std::vector<std::size_t>, std::less<>> positions_;
    std::vector<std::size_t> boundaries_;
    std::vector<std::size_t> table_boundaries_;
    std::size_t dropped_ = 0;  // start tags removed beyond the cap, not yet closed
};

}  // namespace

std::string cap_nesting(std::string_view html, std::size_t max_depth) {
    // Cheap exit: markup with fewer tags than the cap cannot nest beyond it.
    std::size_t tags = 0;
    for (char c : html)
        if (c == '<' && ++tags > max_depth) break;
    if (tags <= max_depth) return std::string(html);

    NestingCap cap(max_depth);
    std::string out;
    out.reserve(html.size());
    std::size_t pos = 0;
    // Inside a raw-text element: the name whose end tag ends it, and where.
    std::string raw_name;
    std::size_t raw_end = std::string_view::npos;
    while (pos < html.size()) {
        const std::size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos || lt + 1 >= html.size()) {
            out.append(html.substr(pos));
            break;
        }
        out.append(html.substr(pos, lt - pos));
        const char next = html[lt + 1];
        if (html.substr(lt, 4) == "<!--" && raw_name.empty()) {
            std::size_t close = html.find("-->", lt + 4);
            close = close == std::string_view::npos ? html.size() : close + 3;
            out.append(html.substr(lt, close - lt));
            pos = close;
            continue;
        }
        const bool closing = next == '/';
        const std::size_t name_at = lt + (closing ? 2 : 1);
        if (name_at >= html.size() || !is_alpha(html[name_at]) || (next == '!' || next == '?')) {
            // Not a tag (or a declaration): copied as it is.
            const std::size_t end =
                (next == '!' || next == '?') && raw_name.empty() ? tag_end(html, lt) : lt + 1;
            out.append(html.substr(lt, end - lt));
            pos = end;
            continue;
        }
        std::size_t name_end = name_at;
        while (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '/' &&
               html[name_end] != '>')
            ++name_end;
        const std::string name = lower(html.substr(name_at, name_end - name_at));
        const std::size_t end = tag_end(html, lt);
        const std::string_view tag = html.substr(lt, end - lt);
        pos = end;
        if (!raw_name.empty()) {
            if (lt == raw_end) {
                raw_name.clear();
                raw_end = std::string_view::npos;
                if (cap.end(name)) out.append(tag);
                continue;
            }
            // Text to the tokenizer; counted, never closing.
            if (!closing && !kVoid.contains(name) && !cap.start(name)) continue;
            out.append(tag);
            continue;
        }
        if (closing) {
            if (cap.end(name)) out.append(tag);
            continue;
        }
        if (!cap.start(name)) continue;
        out.append(tag);
        if (name == "plaintext") {
            out.append(html.substr(pos));
            break;
        }
        if (kRawText.contains(name)) {
            raw_end = find_end_tag(html, pos, name);
            if (raw_end != std::string_view::npos) raw_name = name;
        }
    }
    return out;
}

namespace {

// Every block carries a link in a list of the parse's live blocks, so that
// allocating and freeing stay O(1) and the destructor frees what is left.
void* allocate_block(void* userdata, std::size_t size) {
    auto* list = static_cast<BlockHeader*>(userdata);
    auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (block == nullptr) std::abort();
    block->prev = list;
    block->next = list->next;
    if (list->next) list->next->prev = block;
    list->next = block;
    return block + 1;
}

void release_block(void*, void* pointer) {
    if (pointer == nullptr) return;
    BlockHeader* block = static_cast<BlockHeader*>(pointer) - 1;
    block->prev->next = block->next;
    if (block->next) block->next->prev = block->prev;
    std::free(block);
}

}  // namespace

GumboParse::GumboParse(std::string_view html, Mode mode) {
    source_ = cap_nesting(html);
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &allocate_block;
    options.deallocator = &release_block;
    options.userdata = &blocks_;
    // Each recorded parse error holds a copy of the open-element stack, which
    // nothing here reads: with deep markup that costs memory with the square of
    // the depth.
    options.max_errors = 0;
    if (mode == Mode::fragment) {
        options.fragment_context = GUMBO_TAG_DIV;
        options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    output_ = gumbo_parse_with_options(&options, source_.data(), source_.size());
}

GumboParse::~GumboParse() {
    for (BlockHeader* block = blocks_.next; block != nullptr;) {
        BlockHeader* next = block->next;
        std::free(block);
        block = next;
    }
}

const GumboNode* GumboParse::root() const {
    return output_ ? output_->root : nullptr;
}

}  // namespace mail_core::mime::detail
