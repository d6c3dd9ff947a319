// Parsing HTML with gumbo: as the body of a <div> (the way a browser parses
// markup put into an element) or as a whole document. Nesting is capped before
// gumbo sees the markup, and the tree is freed without recursion, so no input
// can exhaust the stack or make the parse time grow with the square of its depth.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace mail_core::mime::detail {

// Elements nested deeper than this are flattened: their tags are dropped, their
// content stays in place. Browsers stop nesting at about the same depth.
inline constexpr std::size_t kMaxHtmlDepth = 512;

// The markup with start and end tags beyond `max_depth` levels of nesting removed.
// The depth is an upper estimate of the depth of gumbo's tree: tags the HTML parser
// closes implicitly (paragraphs, list items, cells, void elements) are closed here
// too, end tags that the parser may ignore close nothing here.
std::string cap_nesting(std::string_view html, std::size_t max_depth = kMaxHtmlDepth);

// Link of a block gumbo allocated, in the list of one parse's live blocks.
struct alignas(std::max_align_t) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
};

class GumboParse {
  public:
    enum class Mode { fragment, document };
    explicit GumboParse(std::string_view html, Mode mode = Mode::fragment);
    ~GumboParse();
    GumboParse(const GumboParse&) = delete;
    GumboParse& operator=(const GumboParse&) = delete;
    // Fragment: the element whose children are the fragment's top-level nodes.
    // Document: the <html> element.
    const GumboNode* root() const;

  private:
    // Every block gumbo allocates; freed here in one go, because gumbo's own
    // destructor recurses once per level of the tree.
    BlockHeader blocks_{nullptr, nullptr};  // head of the list of live blocks
    std::string source_;                    // the capped markup; the tree points into it
    GumboOutput* output_ = nullptr;
};

using GumboFragment = GumboParse;

}  // namespace mail_core::mime::detail
