// The provider presets the add-account wizard reads, as the commands answer them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "commands/invocation.h"
#include "credentials/providers.h"

namespace orvanta::commands {

// The preset of the domain after the first "@" (trimmed, ASCII lower-cased).
std::optional<mail_core::credentials::Provider> detect_provider_for(std::string_view email);

Json provider_json(const mail_core::credentials::Provider& provider);

}  // namespace orvanta::commands
