// The standalone HTML page written when a message is exported: header table and
// the already sanitised body, loading nothing from the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/text_util.h"
#include "model/message.h"

namespace mail_core::mime {

struct ExportMessage {
    std::string subject;
    model::Address from;
    std::vector<model::Address> to;
    std::vector<model::Address> cc;
    std::int64_t date = 0;  // ms since the Unix epoch
    std::optional<std::string>
        display_html;  // from sanitize_html_for_display, remote images not allowed
    std::optional<std::string> text;
};

// The page as UTF-8; dates are shown in the computer's local time zone. Never fails.
std::string render_export_html(const ExportMessage& message);

// "Name <email>" or "email" per address, joined with ", ".
std::string format_address_list(const std::vector<model::Address>& addresses);

}  // namespace mail_core::mime
