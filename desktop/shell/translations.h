// The native texts of the desktop program (menus, tray, notifications, the
// authorisation window's guide) in Chinese, English, Japanese and Korean, and their
// lookups. These tables are the program's own, apart from the web interface's.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orvanta::shell {

// The text of `key` in the table of `language` ("zh", "en", "ja" or "ko", compared
// exactly; any other code reads the zh table), else in the en table, else the key
// itself. Any thread.
std::string translate(std::string_view language, std::string_view key);

// translate with every "{name}" replaced by `value`, left to right, unescaped.
std::string translate_with_value(std::string_view language, std::string_view key,
                                 std::string_view name, std::string_view value);

// The four tables as the program carries them (JSON objects, zh, en, ja, ko), for
// the check that every key is in every table.
struct TranslationSource {
    std::string_view language;
    std::string_view json;
};
std::span<const TranslationSource> translation_sources();

}  // namespace orvanta::shell
