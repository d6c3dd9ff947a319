// Preparing a stored HTML body for the reader: an allow-list of elements and
// attributes, URL schemes checked, styles that can load or run anything dropped,
// remote images blocked on request, and cid: images embedded as data: URLs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/message.h"

namespace mail_core::mime {

struct DisplayHtml {
    std::optional<std::string> html;  // absent exactly when there is no stored HTML body
    bool has_remote_images = false;   // a remote image was blocked
    bool remote_images = false;       // the body refers to a remote image, blocked or kept
};

// Never fails. Inline images are read from
// attachments_dir / attachment_dir_name(message_id) / attachment id.
DisplayHtml sanitize_html_for_display(std::string_view message_id,
                                      const std::vector<model::Attachment>& attachments,
                                      const std::optional<std::string>& html,
                                      const std::filesystem::path& attachments_dir,
                                      bool allow_remote_images);

namespace detail {
// The scheme of a URL as a browser reads it (ASCII tab, CR and LF removed, leading
// C0 controls and spaces trimmed), lower-cased; empty for a relative URL.
std::string url_scheme(std::string_view url);
// CSS text as a browser's tokenizer reads it: escapes decoded, comments removed.
std::string decode_css(std::string_view css);
}  // namespace detail

}  // namespace mail_core::mime
