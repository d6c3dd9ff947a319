// The shell's native surroundings of the main window: applying the settings to
// the menu bar, the tray icon and the dock, the message entries' state, and
// closing the window into the background and showing it again.
#include <cstdio>

#include "commands/platform_commands.h"
#include "platform/gtk/main_thread.h"
#include "runtime/log.h"
#include "shell/menu_bar.h"
#include "shell/shell.h"
#include "shell/translations.h"
#include "shell/web_window.h"

namespace orvanta::shell {

namespace {

namespace gtk = platform::gtk;

constexpr std::string_view kDockTarget = "orvanta_lib::tray";

void write_to_standard_error(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The window's own parts (its menu bar) follow the page's theme: dark or light
// as the settings say, and as the desktop's theme for "system", which is also
// what the page follows then.
void apply_theme(mail_core::model::Theme theme) {
    GtkSettings* gtk_settings = gtk_settings_get_default();
    if (!gtk_settings) return;
    static const gboolean desktop_dark = [gtk_settings] {
        gboolean dark = FALSE;
        g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark;
    }();
    using mail_core::model::Theme;
    const gboolean dark = theme == Theme::dark    ? TRUE
                          : theme == Theme::light ? FALSE
                                                  : desktop_dark;
    g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// The stand-in of the activation policy: a program without a dock icon keeps
// its window out of the task bar and the pager.
void set_dock_icon_shown(WebWindow* main, bool shown) {
    if (!main || !main->gtk_window()) return;
    gtk_window_set_skip_taskbar_hint(main->gtk_window(), !shown);
    gtk_window_set_skip_pager_hint(main->gtk_window(), !shown);
}

// Hides the main window once leaving full screen has had its time.
mail_core::runtime::awaitable<void> hide_main_window_later(Shell& shell,
                                                           std::chrono::milliseconds delay) {
    co_await mail_core::runtime::sleep_for(delay);
    gtk::post_to_main([&shell] {
        if (auto* main = shell.window(config::kMainWindowLabel)) main->hide();
        shell.hide_dock_icon();
    });
}

}  // namespace

void Shell::apply_menu_and_tray(const mail_core::model::Settings& settings) {
    const bool has = menu_state.has_message.load();
    menu_state.set_menu_language(settings.language);
    apply_theme(settings.theme);
    // The window list names the program as its menu bar and About do.
    if (auto* main = window(config::kMainWindowLabel); main && main->gtk_window())
        gtk_window_set_title(main->gtk_window(), translate(settings.language, "app.name").c_str());

    if (auto built = build_menu_bar(*this, settings, has); !built) {
        write_to_standard_error("菜单栏构建失败: " + built.error().text + "\n");
    } else {
        auto items = built->take_message_items();
        auto* main = window(config::kMainWindowLabel);
        if (!main || !main->install_menu_bar(std::move(*built)))
            write_to_standard_error(std::string("菜单栏安装失败: ") +
                                    "the main window does not exist\n");
        menu_state.replace_message_items(std::move(items));
    }

    const DockMode previous =
        dock_mode.exchange(settings.hide_dock_icon ? DockMode::hide_when_closed : DockMode::keep);
    auto log = mail_core::log::logger(kDockTarget);
    if (settings.hide_dock_icon) {
        GtkWidget* menu =
            build_popup_menu(*this, tray_menu_model(settings.language), handle_tray_menu_event);
        if (tray) {
            tray->set_menu(menu);
        } else if (auto created = TrayIcon::create(*this, menu); created) {
            tray = std::move(*created);
            tray_exists_.store(true);
        } else {
            log->warn("托盘图标创建失败：{}", created.error());
        }
        g_object_unref(menu);
        env.dock_badge->apply(platform, std::nullopt);
        if (previous != DockMode::hide_when_closed)
            log->info("已开启隐藏程序坞图标：关掉窗口后只留菜单栏图标");
    } else if (previous == DockMode::hide_when_closed) {
        tray_exists_.store(false);
        tray.reset();
        set_dock_icon_shown(window(config::kMainWindowLabel), true);
        log->info("已恢复程序坞图标");
    }
}

void Shell::set_menu_state(bool has_message) {
    menu_state.has_message.store(has_message);
    gtk::post_to_main([this, has_message] { menu_state.set_message_items_enabled(has_message); });
}

bool Shell::set_tray_title(std::string_view title) {
    if (!tray_exists_.load()) return false;
    gtk::post_to_main([this, title = std::string(title)] {
        if (tray) tray->set_title(title);
    });
    return true;
}

void Shell::show_main_window() {
    gtk::post_to_main([this] {
        auto* main = window(config::kMainWindowLabel);
        if (main) main->present();
        // The dock icon comes back with the window, and the program to the front.
        if (dock_mode.load() == DockMode::hide_when_closed) set_dock_icon_shown(main, true);
    });
}

void Shell::hide_dock_icon() {
    if (dock_mode.load() != DockMode::hide_when_closed) return;
    set_dock_icon_shown(window(config::kMainWindowLabel), false);
    mail_core::log::logger(kDockTarget)->info("窗口已关，隐藏程序坞图标");
}

bool Shell::handle_close_request(WebWindow& closing) {
    if (closing.label() != config::kMainWindowLabel) return false;
    if (closing.is_fullscreen()) {
        // Leaving full screen takes a moment; hiding the window before it ends
        // leaves an empty full-screen space behind.
        gtk_window_unfullscreen(closing.gtk_window());
        mail_core::runtime::spawn_detached(
            runtime.get_executor(),
            hide_main_window_later(*this, options.timings.fullscreen_hide_delay),
            "hide_main_window_later", "orvanta_lib");
    } else {
        closing.hide();
        hide_dock_icon();
    }
    mail_core::log::logger("orvanta_lib")->info("主窗口已隐藏，Orvanta在后台继续收信");
    return true;
}

}  // namespace orvanta::shell
