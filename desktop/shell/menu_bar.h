// The menu model as GTK widgets: the main window's GtkMenuBar with its
// accelerators (CmdOrCtrl is <Primary>), and the tray's GtkMenu. Plain items and
// the check item send their id to a dispatch function when chosen; the standard
// entries do the platform's own action (the edit commands go to the web view).
#pragma once

#include <gtk/gtk.h>

#include <string_view>
#include <vector>

#include "result.h"
#include "shell/menu_model.h"
#include "shell/menu_state.h"
#include "store/settings.h"

namespace orvanta::shell {

class Shell;

// What a chosen item's id is handed to (the menu bar's or the tray's handler).
using MenuDispatch = void (*)(Shell& shell, std::string_view id);

// A built menu bar, not installed yet: the bar and its accelerators (one
// reference each) and the entries that act on one message.
class BuiltMenuBar {
  public:
    BuiltMenuBar(GtkWidget* bar, GtkAccelGroup* accelerators, std::vector<MessageItem> items);
    ~BuiltMenuBar();
    BuiltMenuBar(BuiltMenuBar&& other) noexcept;
    BuiltMenuBar& operator=(BuiltMenuBar&&) = delete;
    BuiltMenuBar(const BuiltMenuBar&) = delete;

    GtkWidget* bar() const { return bar_; }
    GtkAccelGroup* accelerators() const { return accelerators_; }
    std::vector<MessageItem> take_message_items() { return std::move(items_); }

  private:
    GtkWidget* bar_;
    GtkAccelGroup* accelerators_;
    std::vector<MessageItem> items_;
};

// The menu bar of `settings` (language and the threaded mark) with the message
// entries enabled when `has_message` is. Main thread only; the framework's error
// otherwise. Installs nothing.
mail_core::Result<BuiltMenuBar> build_menu_bar(Shell& shell,
                                               const mail_core::model::Settings& settings,
                                               bool has_message);

// A popup menu of `entries` whose items go to `dispatch` (the tray's menu). Main
// thread. The menu is returned with one reference the caller owns.
GtkWidget* build_popup_menu(Shell& shell, const std::vector<MenuEntry>& entries,
                            MenuDispatch dispatch);

// The id a menu item was built with ("" for others); tests read the built menus
// through it.
std::string_view menu_item_id(GtkWidget* item);

}  // namespace orvanta::shell
