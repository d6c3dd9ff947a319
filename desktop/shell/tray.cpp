/*
 * Shows the program in the desktop's indicator area and carries out the choices made in its menu.
 * create writes the image to a file, since the indicator takes an icon name and a folder instead
 * of pixels, then attaches the menu and only then makes the indicator visible. A TrayIcon holds
 * one reference to the indicator and one to its current menu, and drops both when destroyed. Menu
 * choices do not pass through TrayIcon: handle_tray_menu_event acts on the Shell by the entry's
 * id.
 */
#include "shell/tray.h"

#include <fmt/format.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <fstream>

#include "commands/event_table.h"
#include "runtime/log.h"
#include "shell/shell.h"
#include "shell/tray_icon.h"

namespace orvanta::shell {

namespace {

constexpr std::string_view kTrayTarget = "orvanta_lib::tray";
// Serves both as the icon name given to the indicator and, with ".png" added, as the file name.
// The host finds the file by this name, so the two must stay equal.
constexpr const char* kTrayIconName = "orvanta-tray";

// Checks the carried PNG and writes it where the indicator's host can read it:
// the icon's folder, or the error's text.
mail_core::Result<std::filesystem::path> tray_icon_folder() {
    auto png = tray_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    // Closing is part of the check: a cut-off image can pass the write and be reported only on
    // close. If there is no loader, error stays null and the fixed text below is the cause.
    bool decoded = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                   gdk_pixbuf_loader_close(loader, &error);
    std::string cause = error ? error->message : "the image is not a PNG";
    g_clear_error(&error);
    if (loader) {
        // A loader has to be closed before its last reference goes, also after a failure; closing
        // it a second time does nothing.
        if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    if (!decoded) return mail_core::fail(mail_core::ErrorKind::other, std::move(cause));

    std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "orvanta";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return mail_core::fail(mail_core::ErrorKind::file, ec.message());
    // This replaces the mode instead of adding to it, giving 0700 also to a folder that already
    // existed.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    auto file = folder / (std::string(kTrayIconName) + ".png");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closing flushes the buffer, so the test after it also catches a write that fails only then,
    // such as on a full disk.
    out.close();
    if (!out) return mail_core::fail(mail_core::ErrorKind::file, "cannot write " + file.string());
    return folder;
}

}  // namespace

mail_core::Result<std::unique_ptr<TrayIcon>> TrayIcon::create(Shell& shell, GtkWidget* menu) {
    auto log = mail_core::log::logger(kTrayTarget);
    auto folder = tray_icon_folder();
    if (!folder) log->warn("菜单栏图标读取失败：{}", folder.error());
    AppIndicator* indicator =
        app_indicator_new(shell.context.config.identity.identifier.c_str(),
                          folder ? kTrayIconName : "", APP_INDICATOR_CATEGORY_COMMUNICATIONS);
    if (!indicator)
        return mail_core::fail(mail_core::ErrorKind::other,
                               std::string("the indicator could not be created"));
    if (folder) app_indicator_set_icon_theme_path(indicator, folder->c_str());
    app_indicator_set_title(indicator, std::string(kTrayTooltip).c_str());
    // From here the TrayIcon owns the reference that app_indicator_new returned.
    std::unique_ptr<TrayIcon> icon(new TrayIcon(indicator));
    icon->set_menu(menu);
    // A new indicator starts passive, which hides it until this call.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return icon;
}

TrayIcon::~TrayIcon() {
    // The indicator leaves the bus with its last reference.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
}

void TrayIcon::set_menu(GtkWidget* menu) {
    if (!menu) return;
    // The new reference is taken before the old one is released below, so setting the current menu
    // again cannot free it in between.
    g_object_ref(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // The middle click opens the window, as the first entry does.
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    if (items) app_indicator_set_secondary_activate_target(indicator_, GTK_WIDGET(items->data));
    // Frees the list only; the entries still belong to the menu.
    g_list_free(items);
    if (menu_) g_object_unref(menu_);
    menu_ = menu;
}

void TrayIcon::set_title(const std::string& title) {
    // The guide keeps the label's width for the longest title, "999+".
    app_indicator_set_label(indicator_, title.c_str(), "999+");
}

void handle_tray_menu_event(Shell& shell, std::string_view id) {
    if (id == "tray-open") {
        shell.show_main_window();
    } else if (id == "tray-quit") {
        // Stored before quitting, because g_application_quit ends the main loop and takes no
        // status.
        shell.exit_code = 0;
        g_application_quit(G_APPLICATION(shell.app));
    } else if (id == "tray-compose" || id == "tray-settings" || id == "tray-sync") {
        // The rest of the id completes the event's name: "tray-compose" gives "compose".
        auto name = id.substr(std::string_view("tray-").size());
        if (name != "sync") shell.show_main_window();
        shell.emit_to_all(fmt::format("{}{}", page_events::kMenuPrefix, name), "null");
    }
}

}  // namespace orvanta::shell
