/*
 * Converts message bodies between HTML and plain text. Going from HTML there are two routes over a
 * Gumbo tree: collect_text joins the text nodes with no layout at all, while TextRenderer adds
 * line breaks, list dashes and cell spacing as it enters and leaves elements. Both walk with an
 * explicit stack, skip script and style content, and leave no-break spaces to a final replacement
 * over the finished text. Going to HTML, the text is escaped and wrapped in a fixed outer element.
 */
#include "mime/html_text.h"

#include <vector>

#include "mime/gumbo_util.h"
#include "mime/text_util.h"

namespace mail_core::mime {

using detail::GumboParse;

namespace {

// Works in place, left to right. The search resumes after the inserted text, so a replacement that
// contains from is not matched again. from must not be empty, since an empty string matches
// everywhere and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

bool drops_content(GumboTag tag) {
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE;
}

// Walks the tree without recursion: mail may nest elements arbitrarily deep.
void collect_text(const GumboNode* root, std::string& out) {
    std::vector<const GumboNode*> pending = {root};
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                out += node->v.text.text;
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                if (drops_content(node->v.element.tag)) break;
                const GumboVector& children = node->v.element.children;
                // Pushed last child first, so that the stack hands the children back in document
                // order.
                for (unsigned i = children.length; i-- > 0;)
                    pending.push_back(static_cast<const GumboNode*>(children.data[i]));
                break;
            }
            default:
                break;
        }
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
        // Requests merge by taking the larger, not by adding: a paragraph end (2) followed by a
        // div start (1) leaves 2, which is one blank line. Before the first output a request is
        // dropped.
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
        // Starting as true drops leading white space at the start of the output, after a break and
        // after an existing space. White space between two blocks thus collapses to nothing, and
        // write then leaves the pending breaks unspent.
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
    // One element being rendered: its children are written one by one, then
    // its closing step runs. An explicit stack, so depth costs no call frames.
    struct Frame {
        const GumboNode* element;
        unsigned next_child = 0;
        bool block = false;
        int gap = 1;
        bool was_pre = false;
    };

    void render(const GumboNode* root) {
        std::vector<Frame> frames;
        open(root, frames);
        while (!frames.empty()) {
            Frame& top = frames.back();
            const GumboVector& children = top.element->v.element.children;
            if (top.next_child < children.length) {
                // open may push a frame and reallocate the vector, which invalidates top. The
                // index is therefore advanced before the call, and top is not touched again after
                // it.
                open(static_cast<const GumboNode*>(children.data[top.next_child++]), frames);
                continue;
            }
            // Restores the state from before this element, not plain false, so a div closing
            // inside a pre leaves the rest of that pre verbatim.
            in_pre = top.was_pre;
            if (top.block) want_break(top.gap);
            frames.pop_back();
        }
    }

    // Writes a leaf, or starts an element by pushing its frame.
    void open(const GumboNode* n, std::vector<Frame>& frames) {
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA ||
            n->type == GUMBO_NODE_WHITESPACE) {
            text(n->v.text.text);
            return;
        }
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return;
        GumboTag tag = n->v.element.tag;
        if (drops_content(tag) || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_NOSCRIPT) return;
        if (tag == GUMBO_TAG_BR) {
            // The first break after text is written at once; after a block end it raises the
            // pending count instead. "<div>a</div><br>b" goes from 1 pending break to 2 and gives
            // "a", a blank line, then "b".
            if (!out.empty() && pending_breaks == 0)
                out.push_back('\n');
            else
                want_break(pending_breaks + 1);
            return;
        }
        Frame frame{n};
        frame.block = is_block(tag);
        // Paragraphs and headings are set off by a blank line, other blocks by a line break. The
        // range test relies on H1 to H6 being consecutive in Gumbo's enum.
        frame.gap = (tag == GUMBO_TAG_P || (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6)) ? 2 : 1;
        frame.was_pre = in_pre;
        // Must come before the list dash below, because write spends the pending breaks and so
        // puts the dash on its own line.
        if (frame.block) want_break(frame.gap);
        if (tag == GUMBO_TAG_PRE) in_pre = true;
        if (tag == GUMBO_TAG_LI) write("- ");
        // Separates neighbouring cells: "<td>a</td><td>b</td>" gives "a b". The first cell of a
        // row normally follows the row's pending break and needs no space.
        if ((tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) && !out.empty() && pending_breaks == 0 &&
            out.back() != '\n' && out.back() != ' ')
            out.push_back(' ');
        frames.push_back(frame);
    }
};

}  // namespace

std::string plain_text_to_html(std::string_view text) {
    return "<div>" + html_escape(text, {.apostrophe = false, .line_breaks = true}) + "</div>";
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
    GumboParse document(html, GumboParse::Mode::document);
    TextRenderer renderer;
    if (document.root()) renderer.render(document.root());
    // Done after rendering, so runs of no-break spaces escape the white-space collapsing and keep
    // their width.
    replace_all(renderer.out, "\u00A0", " ");
    return renderer.out;
}

std::string render_text_as_html(std::string_view text) {
    return "<html><body>" + html_escape(text, {.apostrophe = false, .line_breaks = true}) +
           "</body></html>";
}

}  // namespace detail

}  // namespace mail_core::mime
