// What the menu bar's items do: the About panel, the diagnostics text copied to
// the clipboard, the help and feedback pages opened in the browser, the update
// check as the interface's own event, and "menu://<id>" to the interface for
// every other item the interface carries out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/diagnostics.h"

namespace orvanta::shell {

class Shell;

// The project's source page and web site, settings of the build.
std::string_view source_page_address();
std::string_view web_site_address();

// The menu bar's handler, on the main thread; an id it does not know does
// nothing, and nothing here shows, focuses or hides a window.
void handle_menu_event(Shell& shell, std::string_view id);

// Whether the interface carries out the item with this id, as "menu://<id>"
// (the `page` rows of menu_table.h).
bool is_forwarded_menu_id(std::string_view id);

// Opens an address with the system's default handler; the outcome is not used.
void open_external_url(Shell& shell, const std::string& address);

// The About panel in `language` (main thread): one panel, brought to the front
// when it is already open.
void show_about_panel(Shell& shell, std::string_view language);

// One link line of the About panel: the escaped label, `separator` and a link to
// `address` showing it without its leading "https://".
std::string about_link_html(std::string_view language, std::string_view separator,
                            std::string_view label_key, std::string_view address);

// "：" for zh and ja, ": " otherwise.
std::string_view about_separator(std::string_view language);

// The panel's text below the name and version, as Pango markup: the tagline, the
// web site and source links, the license line.
std::string about_credits_markup(std::string_view language);

// The diagnostics' record of an account and its redaction are the engine's.
using mail_core::engine::diagnostics_account;
using mail_core::engine::DiagnosticsAccount;
using mail_core::engine::mask_address;

// The text copied by the diagnostics item, in `language`. Times are local.
std::string diagnostics_text(std::string_view language, std::string_view system,
                             std::span<const DiagnosticsAccount> accounts);

// "{name} {version} ({machine})" from the text of /etc/os-release (NAME and
// VERSION_ID; "Linux" and "?" when missing) and the processor architecture.
std::string system_description(std::string_view os_release, std::string_view machine);
// The same for this machine (/etc/os-release and uname).
std::string system_description();

}  // namespace orvanta::shell
