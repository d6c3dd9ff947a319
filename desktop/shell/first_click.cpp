#include "shell/first_click.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "platform/gtk/main_thread.h"
#include "runtime/log.h"
#include "shell/shell.h"

namespace orvanta::shell {

namespace {

constexpr std::string_view kTarget = "orvanta_lib::first_click";

// The window of the program that has the keyboard focus, if any.
GtkWindow* active_window(GtkApplication* app) {
    for (GList* w = gtk_application_get_windows(app); w; w = w->next)
        if (gtk_window_is_active(GTK_WINDOW(w->data))) return GTK_WINDOW(w->data);
    return nullptr;
}

// Whether the focused widget has text that an input method is still composing;
// only web views expose it (through their input-method context).
bool has_marked_text(GtkWidget* focus) {
    if (!WEBKIT_IS_WEB_VIEW(focus)) return false;
    WebKitInputMethodContext* context =
        webkit_web_view_get_input_method_context(WEBKIT_WEB_VIEW(focus));
    if (!context) return false;
    gchar* preedit = nullptr;
    webkit_input_method_context_get_preedit(context, &preedit, nullptr, nullptr);
    bool marked = preedit && preedit[0] != '\0';
    g_free(preedit);
    return marked;
}

void handle_first_click(Shell& shell, GdkEvent* event) {
    if (!platform::gtk::on_main_thread()) return;
    shell.last_primary_press = Press{event->button.button, static_cast<gint>(event->button.x_root),
                                     static_cast<gint>(event->button.y_root), event->button.time};
    auto log = mail_core::log::logger(kTarget);
    if (std::getenv("VTX_CLICK_DEBUG") != nullptr) {
        if (GtkWindow* key = active_window(shell.app)) {
            if (GtkWidget* focus = gtk_window_get_focus(key))
                log->warn("click:native 按下：未上屏文字 {}", has_marked_text(focus));
        }
    }
    if (active_window(shell.app) != nullptr) return;
    GtkWidget* target = gtk_get_event_widget(event);
    GtkWidget* toplevel = target ? gtk_widget_get_toplevel(target) : nullptr;
    if (!toplevel || !GTK_IS_WINDOW(toplevel)) return;
    log->info("首次点击：窗口在后台，先激活应用，这次点击照常生效");
    gtk_window_present_with_time(GTK_WINDOW(toplevel), gdk_event_get_time(event));
}

void on_event(GdkEvent* event, gpointer data) {
    if (event->type == GDK_BUTTON_PRESS && event->button.button == 1)
        handle_first_click(*static_cast<Shell*>(data), event);
    gtk_main_do_event(event);
}

}  // namespace

void install_first_click_monitor(Shell& shell) {
    gdk_event_handler_set(on_event, &shell, nullptr);
    mail_core::log::logger(kTarget)->info("已安装首次点击激活监听（窗口在后台时第一下点击也生效）");
}

}  // namespace orvanta::shell
