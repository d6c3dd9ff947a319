/*
 * Gathers GLib's language names and LANG, lets interface_language choose, and keeps the answer for
 * the whole run.
 */
#include "platform/system_language.h"

#include <glib.h>

#include <cstdlib>
#include <vector>

#include "platform/language_list.h"

namespace mail_core::platform {

namespace {

std::string work_out_language() {
    std::vector<std::string> entries;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
        entries.emplace_back(*name);
    }
    const char* lang = std::getenv("LANG");
    std::string lang_env;
    // A LANG that is not valid UTF-8 counts as unset.
    if (lang && g_utf8_validate(lang, -1, nullptr)) lang_env = lang;
    return interface_language(entries, lang_env);
}

}  // namespace

std::string system_language() {
    // Initialised once, even with concurrent first calls; later changes to the environment have no
    // effect.
    static const std::string language = work_out_language();
    return language;
}

}  // namespace mail_core::platform
