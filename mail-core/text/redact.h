// Secrets kept out of what is shown or logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mail_core::text {

// What stands for a secret in a text.
inline constexpr std::string_view kRedacted = "******";

// `text` with every whole occurrence of each secret (not within a longer run of
// ASCII letters and digits) replaced by kRedacted: mail, dates and ids stay as
// they are, whatever a password happens to spell. Empty secrets are skipped.
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace mail_core::text
