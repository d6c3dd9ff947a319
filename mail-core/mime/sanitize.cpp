#include "mime/sanitize.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "mime/export_page.h"
#include "mime/gumbo_util.h"
#include "mime/parse.h"
#include "mime/text_util.h"
#include "text/encoding.h"

namespace mail_core::mime {

namespace {

using AttributeSet = std::set<std::string, std::less<>>;

const AttributeSet kAllowedElements = {
    "a",        "abbr",       "acronym",    "area",    "article", "aside",   "b",    "bdi",
    "bdo",      "blockquote", "br",         "caption", "center",  "cite",    "code", "col",
    "colgroup", "data",       "dd",         "del",     "details", "dfn",     "div",  "dl",
    "dt",       "em",         "figcaption", "figure",  "footer",  "h1",      "h2",   "h3",
    "h4",       "h5",         "h6",         "header",  "hgroup",  "hr",      "i",    "img",
    "ins",      "kbd",        "li",         "map",     "mark",    "nav",     "ol",   "p",
    "pre",      "q",          "rp",         "rt",      "rtc",     "ruby",    "s",    "samp",
    "small",    "span",       "strike",     "strong",  "sub",     "summary", "sup",  "table",
    "tbody",    "td",         "th",         "thead",   "time",    "tr",      "tt",   "u",
    "ul",       "var",        "wbr",
};

// Removed together with everything inside them.
// Removed together with everything inside them. Besides what can run or load,
// this holds the elements whose content a reader never sees as body text: the
// document title, inert templates and form controls.
const AttributeSet kRemovedWithContent = {
    "script", "style",    "iframe", "object",   "embed",    "form",   "noscript",
    "frame",  "frameset", "title",  "template", "textarea", "select", "option",
};

const AttributeSet kGenericAttributes = {"lang", "title", "style", "class"};

const std::map<std::string, AttributeSet, std::less<>> kElementAttributes = {
    {"a", {"href", "hreflang"}},
    {"bdo", {"dir"}},
    {"blockquote", {"cite"}},
    {"col", {"align", "char", "charoff", "span"}},
    {"colgroup", {"align", "char", "charoff", "span"}},
    {"del", {"cite", "datetime"}},
    {"hr", {"align", "size", "width"}},
    {"img", {"align", "alt", "height", "src", "width"}},
    {"ins", {"cite", "datetime"}},
    {"ol", {"start"}},
    {"q", {"cite"}},
    {"table", {"align", "char", "charoff", "summary"}},
    {"tbody", {"align", "char", "charoff"}},
    {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
    {"tfoot", {"align", "char", "charoff"}},
    {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
    {"thead", {"align", "char", "charoff"}},
    {"tr", {"align", "char", "charoff"}},
};

const AttributeSet kUrlAttributes = {"href", "src", "cite"};
const AttributeSet kAllowedSchemes = {"http", "https", "mailto", "cid", "data"};
const AttributeSet kVoidElements = {"area", "br", "col", "hr", "img", "wbr"};

constexpr std::string_view kLinkRel = "noopener noreferrer nofollow";

std::string element_name(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return detail::ascii_lower(std::string_view(piece.data, piece.length));
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

class Cleaner {
  public:
    Cleaner(const std::map<std::string, std::string>& images, bool allow_remote)
        : images_(images), allow_remote_(allow_remote) {}

    std::string clean(std::string_view html) {
        out_.clear();
        detail::GumboFragment fragment(html);
        if (const GumboNode* root = fragment.root()) walk(root->v.element.children);
        return std::move(out_);
    }

    bool blocked() const { return blocked_; }
    bool saw_remote() const { return saw_remote_; }

  private:
    // A list of sibling nodes being written, and the end tag that follows them
    // (none for an unwrapped element). An explicit stack, so that depth costs no
    // call frames.
    struct Frame {
        const GumboVector* nodes;
        unsigned next = 0;
        std::string end_tag;
    };

    void walk(const GumboVector& top) {
        std::vector<Frame> frames;
        frames.push_back(Frame{&top, 0, {}});
        while (!frames.empty()) {
            Frame& frame = frames.back();
            if (frame.next >= frame.nodes->length) {
                out_ += frame.end_tag;
                frames.pop_back();
                continue;
            }
            const unsigned i = frame.next++;
            const auto* n = static_cast<const GumboNode*>(frame.nodes->data[i]);
            if (i > 0 && n->type == GUMBO_NODE_TEXT &&
                is_form(static_cast<const GumboNode*>(frame.nodes->data[i - 1]))) {
                text_after_form(n->v.text);
                continue;
            }
            switch (n->type) {
                case GUMBO_NODE_TEXT:
                case GUMBO_NODE_WHITESPACE:
                case GUMBO_NODE_CDATA:
                    out_ += html_escape(n->v.text.text);
                    break;
                case GUMBO_NODE_ELEMENT:
                case GUMBO_NODE_TEMPLATE:
                    if (std::optional<Frame> inner = element(n->v.element))
                        frames.push_back(std::move(*inner));
                    break;
                default:
                    break;  // comments, documents
            }
        }
    }

    static bool is_form(const GumboNode* n) {
        return n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_FORM;
    }

    // gumbo places text that stands last inside a form after the form, merged
    // with the text that follows it; its source still holds the end tag. Only
    // the text after "</form>" is outside the form.
    void text_after_form(const GumboText& text) {
        const std::string source(text.original_text.data, text.original_text.length);
        const std::string lowered = detail::ascii_lower(source);
        const std::size_t end_tag = lowered.find("</form");
        const std::size_t close =
            end_tag == std::string::npos ? std::string::npos : source.find('>', end_tag);
        if (close == std::string::npos) {
            out_ += html_escape(text.text);
            return;
        }
        // Decode the character references of the remaining source text.
        detail::GumboFragment rest(std::string_view(source).substr(close + 1));
        if (rest.root()) walk(rest.root()->v.element.children);
    }

    // Writes the start tag of a kept element; gives the frame of its content,
    // none when the element has no content to write.
    std::optional<Frame> element(const GumboElement& e) {
        const std::string name = element_name(e);
        if (kRemovedWithContent.contains(name)) return std::nullopt;
        // Only HTML elements are kept; SVG and MathML are unwrapped.
        if (e.tag_namespace != GUMBO_NAMESPACE_HTML || !kAllowedElements.contains(name))
            return Frame{&e.children, 0, {}};
        out_ += '<';
        out_ += name;
        const auto specific = kElementAttributes.find(name);
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(e.attributes.data[i]);
            if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
            const std::string attr = attribute->name;
            if (!kGenericAttributes.contains(attr) &&
                (specific == kElementAttributes.end() || !specific->second.contains(attr)))
                continue;
            if (name == "a" && attr == "rel") continue;
            std::optional<std::string> value = filter(name, attr, attribute->value);
            if (!value) continue;
            out_ += ' ';
            out_ += attr;
            out_ += "=\"";
            out_ += html_escape(*value);
            out_ += '"';
        }
        if (name == "a") {
            out_ += " rel=\"";
            out_ += kLinkRel;
            out_ += '"';
        }
        out_ += '>';
        if (kVoidElements.contains(name)) return std::nullopt;
        // The parser drops one line feed right after <pre>; a text that still
        // starts with one had a blank first line, which needs the dropped one back.
        if (name == "pre" && e.children.length > 0) {
            const auto* first = static_cast<const GumboNode*>(e.children.data[0]);
            if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                first->v.text.text[0] == '\n')
                out_ += '\n';
        }
        return Frame{&e.children, 0, "</" + name + ">"};
    }

    // The value to write, or none to drop the attribute.
    std::optional<std::string> filter(const std::string& element, const std::string& attr,
                                      std::string_view value) {
        if (kUrlAttributes.contains(attr)) {
            std::string scheme = detail::url_scheme(value);
            if (!scheme.empty() && !kAllowedSchemes.contains(scheme)) return std::nullopt;
        }
        const std::string trimmed = detail::trim_unicode(value);
        if (attr == "style") {
            // The words are looked for in the text as the browser reads it: CSS
            // escapes can spell any of them, and image-set() loads images without
            // url(). The same style is kept or removed whatever the image setting.
            const std::string lowered = detail::ascii_lower(detail::decode_css(trimmed));
            static constexpr std::array<std::string_view, 7> forbidden = {
                "url(",     "expression",   "javascript:", "@import",
                "behavior", "-moz-binding", "image-set"};
            for (std::string_view word : forbidden)
                if (contains(lowered, word)) return std::nullopt;
            return std::string(value);
        }
        if (attr == "href") {
            if (detail::ascii_lower(trimmed).starts_with("data:")) return std::nullopt;
            return std::string(value);
        }
        if (element == "img" && attr == "src") {
            if (trimmed.starts_with("cid:")) {
                std::string_view id = std::string_view(trimmed).substr(4);
                while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
                while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
                auto found = images_.find(std::string(id));
                if (found == images_.end()) return std::nullopt;
                return found->second;
            }
            if (trimmed.starts_with("http://") || trimmed.starts_with("https://") ||
                trimmed.starts_with("//")) {
                saw_remote_ = true;
                if (allow_remote_) return std::string(value);
                blocked_ = true;
                return std::nullopt;
            }
            if (trimmed.starts_with("data:image/")) return std::string(value);
            return std::nullopt;
        }
        return std::string(value);
    }

    const std::map<std::string, std::string>& images_;
    const bool allow_remote_;
    bool blocked_ = false;
    bool saw_remote_ = false;
    std::string out_;
};

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

}  // namespace

namespace detail {

std::string decode_css(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::size_t i = 0;
    while (i < css.size()) {
        const char c = css[i];
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const std::size_t close = css.find("*/", i + 2);
            i = close == std::string_view::npos ? css.size() : close + 2;
            continue;
        }
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        ++i;
        if (i >= css.size()) {
            utf8_append(out, 0xFFFD);
            break;
        }
        if (css[i] == '\n' || css[i] == '\f' || css[i] == '\r') {
            // An escaped line break continues a string.
            i += css.compare(i, 2, "\r\n") == 0 ? 2 : 1;
            continue;
        }
        if (hex(css[i]) < 0) {
            out.push_back(css[i]);  // the next byte stands for itself
            ++i;
            continue;
        }
        char32_t code = 0;
        for (int digits = 0; digits < 6 && i < css.size() && hex(css[i]) >= 0; ++digits, ++i)
            code = code * 16 + static_cast<char32_t>(hex(css[i]));
        if (i < css.size() && (css[i] == ' ' || css[i] == '\t' || css[i] == '\n' ||
                               css[i] == '\f' || css[i] == '\r')) {
            i += css.compare(i, 2, "\r\n") == 0 ? 2 : 1;
        }
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        utf8_append(out, code);
    }
    return out;
}

std::string url_scheme(std::string_view url) {
    std::string cleaned;
    cleaned.reserve(url.size());
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    std::size_t b = 0;
    while (b < cleaned.size() && static_cast<unsigned char>(cleaned[b]) <= 0x20) ++b;
    std::string_view rest = std::string_view(cleaned).substr(b);
    if (rest.empty()) return {};
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(rest[0])) return {};
    for (std::size_t i = 1; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == ':') return ascii_lower(rest.substr(0, i));
        if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return {};
    }
    return {};
}

}  // namespace detail

DisplayHtml sanitize_html_for_display(std::string_view message_id,
                                      const std::vector<model::Attachment>& attachments,
                                      const std::optional<std::string>& html,
                                      const std::filesystem::path& attachments_dir,
                                      bool allow_remote_images) {
    DisplayHtml result;
    if (!html) return result;
    std::map<std::string, std::string> images;
    // Without its folder's name no stored image is read: a made-up name could
    // be another message's folder.
    if (const auto dir_name = attachment_dir_name(message_id)) {
        const std::filesystem::path dir = attachments_dir / *dir_name;
        for (const model::Attachment& a : attachments) {
            if (!a.content_id) continue;
            const auto file = attachment_file_path(dir, a.id);
            if (!file) continue;
            if (std::optional<std::string> bytes = read_file(*file))
                images[*a.content_id] =
                    "data:" + a.mime_type + ";base64," + text::base64_encode(*bytes);
        }
    }
    Cleaner cleaner(images, allow_remote_images);
    std::string cleaned = cleaner.clean(*html);
    result.has_remote_images = cleaner.blocked();
    result.remote_images = cleaner.saw_remote();
    // A browser re-parses the output; markup that parses into a different tree
    // (a block unwrapped inside a paragraph, say) is cleaned again until the
    // output is what a browser sees, so sanitising twice changes nothing.
    for (int pass = 0; pass < 3; ++pass) {
        Cleaner again(images, allow_remote_images);
        std::string next = again.clean(cleaned);
        if (next == cleaned) break;
        cleaned = std::move(next);
    }
    result.html = std::move(cleaned);
    return result;
}

}  // namespace mail_core::mime
