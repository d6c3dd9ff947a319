// The checks of the folder and provider commands that tests read on their own.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "commands/invocation.h"
#include "credentials/providers.h"
#include "store/folders.h"

namespace orvanta::commands {

// The quotation mark, "%", "*", "/", the backslash, C0 controls and U+007F..U+009F.
bool folder_name_has_refused_char(std::string_view name);

// True when a folder has `path` exactly, or a name (trimmed) equal to `name` with
// ASCII letters compared without case.
bool folder_name_taken(const std::vector<mail_core::store::Folder>& folders, std::string_view path,
                       std::string_view name);

// The preset of the domain after the first "@" (trimmed, ASCII lower-cased).
std::optional<mail_core::credentials::Provider> detect_provider_for(std::string_view email);

Json provider_json(const mail_core::credentials::Provider& provider);

}  // namespace orvanta::commands
