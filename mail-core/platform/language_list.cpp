/*
 * Turns a list of preferred languages into one of four interface codes. The list is searched for
 * its first entry that survives cleaning, and that entry alone, or LANG when there is none, is
 * matched by prefix.
 */
#include "platform/language_list.h"

#include <array>

namespace mail_core::platform {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> first_preferred_language(std::span<const std::string> entries) {
    for (const auto& entry : entries) {
        std::string_view s = trim(entry);
        while (!s.empty() && s.back() == ',') s.remove_suffix(1);
        // Removing a comma can bare more white space: `"ja-JP" ,` leaves a blank after the closing
        // quote, which would hide that quote from the check below.
        s = trim(s);
        if (s.starts_with('"')) s.remove_prefix(1);
        if (s.ends_with('"')) s.remove_suffix(1);
        if (s.empty() || s == "(" || s == ")") continue;
        return std::string(s);
    }
    return std::nullopt;
}

std::string interface_language_code(std::string_view tag) {
    std::string lower(tag);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.size() >= 2) {
        for (std::string_view code : std::array<std::string_view, 3>{"zh", "ja", "ko"}) {
            // Only the prefix counts, so "zh_CN.UTF-8" and "zhx" both give "zh".
            if (lower.starts_with(code)) return std::string(code);
        }
    }
    return "en";
}

std::string interface_language(std::span<const std::string> entries, std::string_view lang_env) {
    auto first = first_preferred_language(entries);
    // An unsupported first entry still decides: "de_DE" with LANG "zh_CN" gives "en".
    return interface_language_code(first ? std::string_view(*first) : lang_env);
}

}  // namespace mail_core::platform
