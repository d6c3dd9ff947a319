// Parsing HTML with gumbo as the body of a <div>, the way a browser parses
// markup put into an element.
#pragma once

#include <gumbo.h>

#include <memory>
#include <string_view>

namespace mail_core::mime::detail {

class GumboFragment {
  public:
    explicit GumboFragment(std::string_view html);
    ~GumboFragment();
    GumboFragment(const GumboFragment&) = delete;
    GumboFragment& operator=(const GumboFragment&) = delete;
    // The element whose children are the fragment's top-level nodes.
    const GumboNode* root() const;

  private:
    GumboOutput* output_ = nullptr;
};

}  // namespace mail_core::mime::detail
