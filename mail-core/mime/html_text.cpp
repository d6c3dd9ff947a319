#include "mime/html_text.h"

#include "mime/gumbo_util.h"

namespace mail_core::mime {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

std::string escape_text(std::string_view text, bool breaks) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\n':
                if (breaks) {
                    out += "<br>";
                    break;
                }
                [[fallthrough]];
            default:
                out.push_back(c);
        }
    }
    return out;
}

bool drops_content(GumboTag tag) {
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE;
}

void collect_text(const GumboNode* node, std::string& out) {
    switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            out += node->v.text.text;
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            if (drops_content(node->v.element.tag)) return;
            const GumboVector& children = node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i)
                collect_text(static_cast<const GumboNode*>(children.data[i]), out);
            break;
        }
        default:
            break;
    }
}

bool is_block(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_BODY:
            return true;
        default:
            return false;
    }
}

// Rendering state: pending line breaks are written only before further text, so
// the result has no leading or trailing blank lines.
struct TextRenderer {
    std::string out;
    int pending_breaks = 0;
    bool in_pre = false;

    void want_break(int n) {
        if (!out.empty() && pending_breaks < n) pending_breaks = n;
    }
    void write(std::string_view text) {
        if (text.empty()) return;
        if (pending_breaks > 0) {
            out.append(static_cast<std::size_t>(pending_breaks), '\n');
            pending_breaks = 0;
        }
        out += text;
    }
    void text(std::string_view raw) {
        if (in_pre) {
            write(raw);
            return;
        }
        // Collapse white space as a browser does outside <pre>.
        std::string collapsed;
        bool space = !out.empty() && pending_breaks == 0 && out.back() != '\n' && out.back() != ' '
                         ? false
                         : true;
        for (char c : raw) {
            bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
            if (ws) {
                if (!space) collapsed.push_back(' ');
                space = true;
            } else {
                collapsed.push_back(c);
                space = false;
            }
        }
        write(collapsed);
    }
    void node(const GumboNode* n) {
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA ||
            n->type == GUMBO_NODE_WHITESPACE) {
            text(n->v.text.text);
            return;
        }
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return;
        GumboTag tag = n->v.element.tag;
        if (drops_content(tag) || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_NOSCRIPT) return;
        if (tag == GUMBO_TAG_BR) {
            if (!out.empty() && pending_breaks == 0)
                out.push_back('\n');
            else
                want_break(pending_breaks + 1);
            return;
        }
        const bool block = is_block(tag);
        const int gap =
            (tag == GUMBO_TAG_P || (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6)) ? 2 : 1;
        if (block) want_break(gap);
        const bool was_pre = in_pre;
        if (tag == GUMBO_TAG_PRE) in_pre = true;
        if (tag == GUMBO_TAG_LI) write("- ");
        if ((tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) && !out.empty() && pending_breaks == 0 &&
            out.back() != '\n' && out.back() != ' ')
            out.push_back(' ');
        const GumboVector& children = n->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            node(static_cast<const GumboNode*>(children.data[i]));
        }
        in_pre = was_pre;
        if (block) want_break(gap);
    }
};

}  // namespace

std::string plain_text_to_html(std::string_view text) {
    return "<div>" + escape_text(text, true) + "</div>";
}

std::string html_to_plain_text(std::string_view html) {
    detail::GumboFragment fragment(html);
    std::string out;
    if (fragment.root()) collect_text(fragment.root(), out);
    replace_all(out, "\u00A0", " ");
    return out;
}

namespace detail {

std::string render_html_as_text(std::string_view html) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    TextRenderer renderer;
    if (output) {
        renderer.node(output->root);
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    replace_all(renderer.out, "\u00A0", " ");
    return renderer.out;
}

std::string render_text_as_html(std::string_view text) {
    return "<html><body>" + escape_text(text, true) + "</body></html>";
}

}  // namespace detail

}  // namespace mail_core::mime
