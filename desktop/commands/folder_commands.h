// The provider presets the add-account wizard reads, as the commands answer them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "commands/command_records.h"
#include "credentials/providers.h"

namespace orvanta::commands {

// The preset of the domain after the first "@" (trimmed, ASCII lower-cased).
std::optional<mail_core::credentials::Provider> detect_provider_for(std::string_view email);

// The preset as the wizard reads it.
ProviderInfo provider_info(const mail_core::credentials::Provider& provider);

}  // namespace orvanta::commands
