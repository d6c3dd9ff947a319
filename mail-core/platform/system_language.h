// The interface language the system prefers ("zh", "ja", "ko" or "en"), worked
// out once per program run from the user's language list.
#pragma once

#include <string>

namespace mail_core::platform {

// Never fails. On Linux the list is GLib's g_get_language_names() (from
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG), with LANG as the fallback.
std::string system_language();

}  // namespace mail_core::platform
