// The standalone HTML page written when a message is exported: header table and
// the already sanitised body, loading nothing from the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"

namespace mail_core::mime {

struct ExportMessage {
    std::string subject;
    store::Address from;
    std::vector<store::Address> to;
    std::vector<store::Address> cc;
    std::int64_t date = 0;  // ms since the Unix epoch
    std::optional<std::string>
        display_html;  // from sanitize_html_for_display, remote images not allowed
    std::optional<std::string> text;
};

// The page as UTF-8; dates are shown in the computer's local time zone. Never fails.
std::string render_export_html(const ExportMessage& message);

// Replaces & < > " and ' by their character references.
std::string html_escape(std::string_view text);

// "Name <email>" or "email" per address, joined with ", ".
std::string format_address_list(const std::vector<store::Address>& addresses);

}  // namespace mail_core::mime
