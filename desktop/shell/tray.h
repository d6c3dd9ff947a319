// The tray icon "main" as an Ayatana AppIndicator (a StatusNotifierItem on the
// session bus): the carried envelope image, the tooltip, the menu of the tray
// model and, as the indicator's label, the unread count. Hosts open the menu on
// a click; a middle click (the indicator's secondary activation) shows the main
// window. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "result.h"

typedef struct _AppIndicator AppIndicator;

namespace orvanta::shell {

class Shell;

class TrayIcon {
  public:
    // The indicator with `menu` (a reference is taken). An image that cannot be
    // decoded or written is logged and the icon shows none.
    static mail_core::Result<std::unique_ptr<TrayIcon>> create(Shell& shell, GtkWidget* menu);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void set_menu(GtkWidget* menu);
    // The text beside the image; empty clears it.
    void set_title(const std::string& title);

  private:
    explicit TrayIcon(AppIndicator* indicator) : indicator_(indicator) {}
    AppIndicator* indicator_;
    GtkWidget* menu_ = nullptr;
};

inline constexpr std::string_view kTrayTooltip = "Orvanta orvanta";

// The tray menu's handler: tray-open shows the main window, tray-quit ends the
// program with status 0, tray-compose and tray-settings show it and emit
// "menu://compose" or "menu://settings", tray-sync emits "menu://sync" only.
void handle_tray_menu_event(Shell& shell, std::string_view id);

}  // namespace orvanta::shell
