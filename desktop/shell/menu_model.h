// The menu bar and the tray menu as plain data, apart from any toolkit: the eight
// menus with their items, ids, label keys, labels in the settings' language,
// shortcuts in the menu notation ("CmdOrCtrl+N") and which entries act on one
// message. The GTK layer (menu_bar.h, tray.h) turns the model into widgets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/settings.h"

namespace orvanta::shell {

// The platform's standard entries: their action and shortcut are the platform's,
// and the program does not handle them as menu events.
enum class StandardItem {
    services,
    hide,
    hide_others,
    show_all,
    quit,
    close_window,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    zoom,
    bring_all_to_front,
};

struct MenuEntry {
    enum class Kind { item, check, standard, separator, submenu };
    Kind kind = Kind::item;
    // Items and the check item: the menu event's id. Empty for the others.
    std::string id;
    std::string label_key;
    std::string label;
    // In the menu notation; empty: none.
    std::string shortcut;
    StandardItem standard = StandardItem::quit;
    bool enabled = true;
    // The check item's mark.
    bool checked = false;
    // Enabled only while the interface shows a message.
    bool message_entry = false;
    // A submenu's entries; a menu of the bar is a submenu entry too.
    std::vector<MenuEntry> children;
};

// The menus app, file, edit, view, mailbox, message, window and help, in that
// order. Labels are in `settings.language`; the view-threaded mark follows
// `settings.threaded`; message entries are enabled when `has_message` is.
std::vector<MenuEntry> menu_bar_model(const mail_core::model::Settings& settings, bool has_message);

// The shortcut the platform gives a standard entry (Linux desktops' usual ones);
// empty for one without.
std::string_view standard_shortcut(StandardItem item);

// Whether this platform has the standard entry: Linux desktops have no Services
// menu and no hiding or showing of other programs.
bool standard_item_available(StandardItem item);

// A shortcut in the menu notation as a GTK accelerator ("Shift+CmdOrCtrl+L" is
// "<Shift><Primary>l", "CmdOrCtrl++" is "<Primary>plus"); none for a text the
// notation does not accept.
std::optional<std::string> gtk_accelerator(std::string_view shortcut);

// The names of the tray menu's items (open, compose, sync, settings, quit).
inline constexpr std::string_view kTrayEntries[] = {"open", "compose", "sync", "settings", "quit"};

// The tray menu: open, a separator, compose, sync, settings, a separator, quit;
// ids "tray-" and the name, labels of "tray." and the name in `language`.
std::vector<MenuEntry> tray_menu_model(std::string_view language);

}  // namespace orvanta::shell
