/*
 * Turns the toolkit-independent menu models into GTK menus and carries out what is chosen in them.
 * build_menu_bar and build_popup_menu each run a Realiser over a list of entries; it walks
 * submenus recursively and ties each activatable widget to a heap-allocated record of what to do.
 * Activation then either runs a standard window or editing action directly or passes the entry's
 * id to the dispatcher given by the caller. The records hold a plain pointer to the shell, so the
 * shell must outlive the menus. Both builders hand their caller a counted reference, not a
 * floating one.
 */
#include "shell/menu_bar.h"

#include <webkit2/webkit2.h>

#include "platform/gtk/main_thread.h"
#include "shell/menu_actions.h"
#include "shell/shell.h"
#include "shell/web_window.h"

namespace orvanta::shell {

namespace {

// The key under which an item's id is attached to its widget; widget() writes it and menu_item_id
// reads it.
constexpr const char* kItemIdKey = "orvanta-menu-id";

// What an item does when chosen; freed with the item's signal connection.
struct Activation {
    // The records are filled by position in connect_activation's callers, so the order of these
    // fields matters.
    Shell* shell;
    MenuDispatch dispatch;
    std::string id;
    // Selects which of the neighbouring fields counts: `which` when true, `dispatch` with `id`
    // when false.
    bool standard;
    StandardItem which;
};

// The main window, or its web view, may be missing; each action on them checks first and then does
// nothing. Editing commands always go to the main window's view, whichever window is active.
void run_standard_item(Shell& shell, StandardItem which) {
    WebWindow* main = shell.window(config::kMainWindowLabel);
    GtkWindow* window = main ? main->gtk_window() : nullptr;
    auto edit = [&](const char* command) {
        if (main && main->view()) webkit_web_view_execute_editing_command(main->view(), command);
    };
    switch (which) {
        case StandardItem::quit:
            // This ends the main loop without sending the windows a close request, so closing into
            // the background does not come into play.
            g_application_quit(G_APPLICATION(shell.app));
            break;
        case StandardItem::close_window:
            for (GList* w = gtk_application_get_windows(shell.app); w; w = w->next)
                if (gtk_window_is_active(GTK_WINDOW(w->data))) {
                    gtk_window_close(GTK_WINDOW(w->data));
                    // Leaves at once, so only one window is closed and the list is not walked
                    // further after the call.
                    return;
                }
            // Reached when none of the program's windows is active, for instance while another
            // program has the focus.
            if (window) gtk_window_close(window);
            break;
        case StandardItem::hide:
            // The program's windows go out of sight and it keeps running; the
            // launcher or the tray brings the window back.
            if (window) gtk_widget_hide(GTK_WIDGET(window));
            shell.hide_dock_icon();
            break;
        case StandardItem::undo:
            edit(WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case StandardItem::redo:
            edit(WEBKIT_EDITING_COMMAND_REDO);
            break;
        case StandardItem::cut:
            edit(WEBKIT_EDITING_COMMAND_CUT);
            break;
        case StandardItem::copy:
            edit(WEBKIT_EDITING_COMMAND_COPY);
            break;
        case StandardItem::paste:
            // The item, or its shortcut, is the user pasting into the main window.
            if (main && main->view()) shell.platform.note_user_paste();
            // The paste is noted before the command is issued, so the note is already in place
            // when the page begins to handle it.
            edit(WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case StandardItem::select_all:
            edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case StandardItem::minimize:
            if (window) gtk_window_iconify(window);
            break;
        case StandardItem::zoom:
            if (window) {
                if (gtk_window_is_maximized(window))
                    gtk_window_unmaximize(window);
                else
                    gtk_window_maximize(window);
            }
            break;
        case StandardItem::bring_all_to_front:
            for (GList* w = gtk_application_get_windows(shell.app); w; w = w->next)
                if (gtk_widget_get_visible(GTK_WIDGET(w->data)))
                    gtk_window_present(GTK_WINDOW(w->data));
            break;
        case StandardItem::services:
        case StandardItem::hide_others:
        case StandardItem::show_all:
            // These entries have no action here; fill leaves out those that
            // standard_item_available rejects.
            break;
    }
}

void on_menu_item_activate(GtkMenuItem*, Activation* a) {
    if (a->standard)
        run_standard_item(*a->shell, a->which);
    else
        a->dispatch(*a->shell, a->id);
}

// The signal connection owns the record: GLib calls the deleter when the handler is disconnected,
// which also happens when the item is destroyed. No other code may free or keep it.
void connect_activation(GtkWidget* item, Activation activation) {
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_menu_item_activate), new Activation(std::move(activation)),
        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
}

// Gives the item a shortcut that activates it and is shown beside its label. Popup menus pass no
// group and so get no shortcuts, and text that gtk_accelerator cannot translate is passed over.
void add_accelerator(GtkWidget* item, GtkAccelGroup* accelerators, const std::string& shortcut) {
    if (!accelerators) return;
    auto text = gtk_accelerator(shortcut);
    if (!text) return;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(text->c_str(), &key, &mods);
    // A shortcut the toolkit does not know leaves the item without one.
    if (key == 0) return;
    gtk_widget_add_accelerator(item, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
}

// Fills `shell_widget` with `entries`: separators only between shown entries, the
// standard entries this platform lacks left out.
class Realiser {
  public:
    Realiser(Shell& shell, MenuDispatch dispatch, GtkAccelGroup* accelerators)
        : shell_(shell), dispatch_(dispatch), accelerators_(accelerators) {}

    // Collects the entries that depend on a selected message, from all levels. A submenu's
    // children are added before the submenu itself, because widget() fills it first.
    std::vector<MessageItem> message_items;

    void fill(GtkMenuShell* menu, const std::vector<MenuEntry>& entries) {
        bool pending_separator = false;
        bool any = false;
        for (const auto& e : entries) {
            if (e.kind == MenuEntry::Kind::separator) {
                // A separator is only remembered here and is drawn before the next shown entry.
                // Leading and trailing ones thus vanish and neighbours merge: separator, A,
                // separator, unavailable entry, separator, B, separator becomes A, separator, B.
                pending_separator = any;
                continue;
            }
            if (e.kind == MenuEntry::Kind::standard && !standard_item_available(e.standard))
                continue;
            if (pending_separator) {
                gtk_menu_shell_append(menu, gtk_separator_menu_item_new());
                pending_separator = false;
            }
            gtk_menu_shell_append(menu, widget(e));
            // Both flags are local to one call, so every submenu starts afresh with its own
            // separators.
            any = true;
        }
    }

    // Builds one entry, and for a submenu everything beneath it by calling back into fill.
    // Separators do not arrive here, as fill handles them itself. The returned widget still has a
    // floating reference, which the menu it is appended to takes over.
    GtkWidget* widget(const MenuEntry& e) {
        GtkWidget* item = nullptr;
        switch (e.kind) {
            case MenuEntry::Kind::check:
                item = gtk_check_menu_item_new_with_label(e.label.c_str());
                // Set before the handler is connected: setting the mark activates.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
                break;
            case MenuEntry::Kind::submenu: {
                item = gtk_menu_item_new_with_label(e.label.c_str());
                GtkWidget* sub = gtk_menu_new();
                // The submenu shares the bar's accelerator group, so that shortcuts of nested
                // items belong to the same set.
                if (accelerators_) gtk_menu_set_accel_group(GTK_MENU(sub), accelerators_);
                fill(GTK_MENU_SHELL(sub), e.children);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
                break;
            }
            default:
                item = gtk_menu_item_new_with_label(e.label.c_str());
                break;
        }
        if (e.kind == MenuEntry::Kind::item || e.kind == MenuEntry::Kind::check) {
            // The widget gets its own copy of the id, freed along with it, because the model is
            // gone once the menu is built.
            g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(e.id.c_str()), g_free);
            connect_activation(item, {&shell_, dispatch_, e.id, false, {}});
        } else if (e.kind == MenuEntry::Kind::standard) {
            // A standard entry carries no id, so menu_item_id returns an empty text for it, as it
            // does for a submenu.
            connect_activation(item, {&shell_, dispatch_, {}, true, e.standard});
        }
        if (!e.shortcut.empty()) add_accelerator(item, accelerators_, e.shortcut);
        gtk_widget_set_sensitive(item, e.enabled);
        if (e.message_entry)
            message_items.emplace_back(e.kind == MenuEntry::Kind::submenu
                                           ? MessageItem::Kind::submenu
                                           : MessageItem::Kind::item,
                                       item);
        return item;
    }

  private:
    Shell& shell_;
    MenuDispatch dispatch_;
    GtkAccelGroup* accelerators_;
};

}  // namespace

// Takes over one reference to each object without adding its own; the caller must not release them
// afterwards.
BuiltMenuBar::BuiltMenuBar(GtkWidget* bar, GtkAccelGroup* accelerators,
                           std::vector<MessageItem> items)
    : bar_(bar), accelerators_(accelerators), items_(std::move(items)) {}

BuiltMenuBar::~BuiltMenuBar() {
    if (bar_) g_object_unref(bar_);
    if (accelerators_) g_object_unref(accelerators_);
}

// The source is left with null pointers, so its destructor releases nothing and each reference is
// dropped once.
BuiltMenuBar::BuiltMenuBar(BuiltMenuBar&& other) noexcept
    : bar_(std::exchange(other.bar_, nullptr)),
      accelerators_(std::exchange(other.accelerators_, nullptr)),
      items_(std::move(other.items_)) {}

mail_core::Result<BuiltMenuBar> build_menu_bar(Shell& shell,
                                               const mail_core::model::Settings& settings,
                                               bool has_message) {
    // Checked before any widget is created, since GTK may only be used from its main thread; the
    // caller gets an error and nothing has to be undone.
    if (!platform::gtk::on_main_thread())
        return mail_core::fail(mail_core::ErrorKind::other,
                               std::string("menus can only be built on the main thread"));
    auto model = menu_bar_model(settings, has_message);
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    GtkWidget* bar = gtk_menu_bar_new();
    // Turns the floating reference into a counted one, which BuiltMenuBar later releases. Left
    // floating, it would be claimed by the first container and then released once too often.
    g_object_ref_sink(bar);
    Realiser realiser(shell, handle_menu_event, accelerators);
    realiser.fill(GTK_MENU_SHELL(bar), model);
    gtk_widget_show_all(bar);
    return BuiltMenuBar(bar, accelerators, std::move(realiser.message_items));
}

// The caller receives a reference and must release it, as apply_menu_and_tray does once the tray
// has the menu. The list of message entries is dropped along with the Realiser, so their state is
// not tracked for popups.
GtkWidget* build_popup_menu(Shell& shell, const std::vector<MenuEntry>& entries,
                            MenuDispatch dispatch) {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    Realiser realiser(shell, dispatch, nullptr);
    realiser.fill(GTK_MENU_SHELL(menu), entries);
    // For a GtkMenu this makes the items visible without popping the menu up.
    gtk_widget_show_all(menu);
    return menu;
}

std::string_view menu_item_id(GtkWidget* item) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    // The view points into the text stored on the widget, so it is valid only as long as the item
    // lives.
    return id ? id : "";
}

}  // namespace orvanta::shell
