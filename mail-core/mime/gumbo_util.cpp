#include "mime/gumbo_util.h"

namespace mail_core::mime::detail {

GumboFragment::GumboFragment(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    output_ = gumbo_parse_with_options(&options, html.data(), html.size());
}

GumboFragment::~GumboFragment() {
    if (output_) gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

const GumboNode* GumboFragment::root() const {
    return output_ ? output_->root : nullptr;
}

}  // namespace mail_core::mime::detail
