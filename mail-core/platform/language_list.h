// Choosing the interface language from the user's list of preferred languages:
// pure functions, kept apart from the platform call that supplies the list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mail_core::platform {

// The first usable entry of a preferred-language list. Each entry is cleaned
// like a line of a property list: white space trimmed, trailing commas removed,
// trimmed again, double quotes at both ends removed; entries that are then
// empty, "(" or ")" are skipped. None when no entry remains.
std::optional<std::string> first_preferred_language(std::span<const std::string> entries);

// "zh", "ja" or "ko" when the ASCII-lower-cased tag has at least two characters
// and begins with that code; "en" otherwise.
std::string interface_language_code(std::string_view tag);

// The interface language for a preferred-language list: its first usable entry,
// or `lang_env` (the LANG variable) when there is none, turned into a code.
std::string interface_language(std::span<const std::string> entries, std::string_view lang_env);

}  // namespace mail_core::platform
