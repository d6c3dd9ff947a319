#include "shell/web_window.h"

#include "commands/event_table.h"
#include "model/json.h"
#include "platform/gtk/main_thread.h"
#include "runtime/log.h"
#include "shell/auth_window.h"
#include "shell/ipc_bridge.h"
#include "shell/navigation.h"
#include "shell/notify.h"
#include "shell/shell.h"

namespace orvanta::shell {

namespace {

auto logger() {
    return mail_core::log::logger("orvanta_lib");
}

void open_outside(Shell& shell, std::string_view uri) {
    if (outside_request(uri) != OutsideRequest::open_in_system) return;
    if (auto opened = shell.platform.open_url(std::string(uri)); !opened)
        logger()->warn("链接打开失败：{}", opened.error());
}

std::string request_uri(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri ? uri : "";
}

// Where a refused navigation of an external page went, for the log: the scheme
// and host only, as the rest of an address may carry the user's session.
std::string scheme_and_host(std::string_view uri) {
    GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return "（无效地址）";
    std::string out = g_uri_get_scheme(parsed);
    if (const char* host = g_uri_get_host(parsed); host && *host) out += std::string("://") + host;
    g_uri_unref(parsed);
    return out;
}

void log_refused(std::string_view uri) {
    logger()->info("外部页面的导航被拒绝：{}", scheme_and_host(uri));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, WebWindow* self) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            auto uri = request_uri(action);
            if (self->external()) {
                // An external page's frames load over https only. The navigation
                // does not tell the top frame from the frames a page embeds (the
                // sign-in widgets and captchas providers load from hosts of their
                // own), so the top document's hosts are checked on its response.
                if (is_https_address(uri)) {
                    webkit_policy_decision_use(decision);
                } else {
                    log_refused(uri);
                    webkit_policy_decision_ignore(decision);
                }
                return TRUE;
            }
            if (navigation_stays_in_app(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                // A link followed out of the application opens in the user's
                // browser or mail program; nothing else leaves the origin.
                if (webkit_navigation_action_get_navigation_type(action) ==
                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
                    open_outside(self->shell(), uri);
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            if (!self->external()) open_outside(self->shell(), request_uri(action));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // Nothing is ever downloaded into a file by the page.
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // An external page's top document stays on its hosts: a response for
            // the top frame from any other host (also after redirects) is not
            // shown, and the page stays where it was.
            if (const auto& external = self->external();
                external && webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                const char* uri = webkit_uri_response_get_uri(
                    webkit_response_policy_decision_get_response(response));
                if (!uri || !host_allowed(uri, external->hosts)) {
                    log_refused(uri ? uri : "");
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
            }
            if (webkit_response_policy_decision_is_mime_type_supported(response))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// window.open and friends: never a second web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, WebWindow* self) {
    if (!self->external()) open_outside(self->shell(), request_uri(action));
    return nullptr;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, WebWindow* self) {
    return handle_user_message(self->shell(), *self, message);
}

// alert and confirm as native message dialogs of the window.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, WebWindow* self) {
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* box = gtk_message_dialog_new(
        self->gtk_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), self->config().title.c_str());
    webkit_script_dialog_ref(dialog);
    g_signal_connect(
        box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto* script = static_cast<WebKitScriptDialog*>(data);
            if (webkit_script_dialog_get_dialog_type(script) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                webkit_script_dialog_confirm_set_confirmed(script, response == GTK_RESPONSE_OK);
            webkit_script_dialog_close(script);
            webkit_script_dialog_unref(script);
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        dialog);
    gtk_widget_show(box);
    return TRUE;
}

// The page may write to the clipboard and show notifications; it gets no camera,
// microphone, location or other device.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, WebWindow* self) {
    // An external page gets nothing.
    if (!self->external() && (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) ||
                              WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

// The page's Web Notifications go the way of the program's own.
gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, WebWindow* self) {
    NativeNotification n;
    if (const char* title = webkit_notification_get_title(notification)) n.title = title;
    if (const char* body = webkit_notification_get_body(notification)) n.body = body;
    self->shell().notifications.deliver(n);
    return TRUE;
}

void on_context_menu_paste(GSimpleAction*, GVariant*, Shell* shell) {
    shell->platform.note_user_paste();
}

// The DOM name of a key (KeyboardEvent.key) for the keys the page's shortcuts
// use: a character, or one of the named keys below; none for the others.
std::optional<std::string> dom_key(guint keyval) {
    static constexpr std::pair<guint, std::string_view> kNamed[] = {
        {GDK_KEY_Escape, "Escape"},
        {GDK_KEY_Return, "Enter"},
        {GDK_KEY_KP_Enter, "Enter"},
        {GDK_KEY_Up, "ArrowUp"},
        {GDK_KEY_Down, "ArrowDown"},
        {GDK_KEY_Left, "ArrowLeft"},
        {GDK_KEY_Right, "ArrowRight"},
        {GDK_KEY_Delete, "Delete"},
        {GDK_KEY_BackSpace, "Backspace"},
        {GDK_KEY_Home, "Home"},
        {GDK_KEY_End, "End"},
        {GDK_KEY_Page_Up, "PageUp"},
        {GDK_KEY_Page_Down, "PageDown"}};
    for (const auto& [val, name] : kNamed)
        if (val == keyval) return std::string(name);
    const gunichar c = gdk_keyval_to_unicode(keyval);
    if (c < 0x20 || c == 0x7f || !g_unichar_validate(c)) return std::nullopt;
    char text[8] = {};
    g_unichar_to_utf8(c, text);
    return std::string(text);
}

// A paste key pressed in a window of the application's own pages is the user
// pasting; the key then goes on to the view as usual. Keys given to the main
// window's view are counted (typed_key_count).
//
// A key the page left unhandled comes here a second time, the same event handed
// on to the window: it is counted once, and the main window's page gets it as
// the unhandled-key event. The keys typed into a message body's frame come so:
// the frame runs no script, and WebKit calls no listener on its document, not
// even the page's own, so the page learns of them only this way. Keys held with
// Control, Alt or Super are left to the menu bar's accelerators, which act on
// them whatever has the focus (the page would act on them a second time).
gboolean on_key_press(GtkWidget*, GdkEventKey* event, WebWindow* self) {
    if (self->label() == "main") {
        const bool again =
            !self->shell().platform.note_typed_key(event->time, event->hardware_keycode);
        constexpr guint kCommandMods =
            GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK;
        if (again && (event->state & kCommandMods) == 0) {
            if (auto key = dom_key(event->keyval)) {
                auto payload = mail_core::model::json::dump(mail_core::model::json::Json{
                    {"key", *key}, {"shiftKey", (event->state & GDK_SHIFT_MASK) != 0}});
                if (payload)
                    (void)self->shell().emit_to(self->label(), page_events::unhandled_key,
                                                *payload);
            }
        }
    }
    if (is_paste_key(event->keyval, static_cast<GdkModifierType>(event->state)))
        self->shell().platform.note_user_paste();
    return FALSE;
}

// The page's context menu keeps editing and copying; going back, reloading and
// opening or downloading into new windows are not part of the application. Its
// paste item, when the user chooses it, counts as the user pasting.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         WebWindow* self) {
    static constexpr WebKitContextMenuAction kDropped[] = {
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
    };
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* i = items; i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        auto action = webkit_context_menu_item_get_stock_action(item);
        if (std::ranges::find(kDropped, action) != std::end(kDropped)) {
            webkit_context_menu_remove(menu, item);
        } else if (action == WEBKIT_CONTEXT_MENU_ACTION_PASTE && !self->external()) {
            // The item's action is the one the view activates when it is chosen;
            // the handler goes with the action when the menu is done.
            GAction* paste = webkit_context_menu_item_get_gaction(item);
            if (paste && G_IS_SIMPLE_ACTION(paste))
                g_signal_connect(paste, "activate", G_CALLBACK(on_context_menu_paste),
                                 &self->shell());
        }
    }
    g_list_free(items);
    // A menu left with separators only is not shown.
    for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next)
        if (!webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(i->data))) return FALSE;
    return TRUE;
}

// A page whose process crashed or ran out of memory comes back; one ended on
// purpose (the program quitting) does not.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               WebWindow* self) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    logger()->warn("页面进程意外结束（{}），重新载入窗口 {}",
                   reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit",
                   self->label());
    webkit_web_view_reload(view);
}

// Files dropped on the window are files the user chose: their paths are reported
// before the view handles the drop, and sent to the window's page as the drop
// event ({"paths": [...]}), which the compose window adds as attachments.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                           guint, WebWindow* self) {
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    std::vector<std::filesystem::path> paths;
    for (gchar** u = uris; *u; ++u) {
        if (char* path = g_filename_from_uri(*u, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    self->shell().platform.report_chosen_files(paths);
    if (paths.empty()) return;
    mail_core::model::json::Json list = mail_core::model::json::Json::array();
    for (const auto& p : paths) list.push_back(p.string());
    auto payload = mail_core::model::json::dump(mail_core::model::json::Json{{"paths", list}});
    if (!payload) {
        logger()->warn("拖入的文件无法交给页面：{}", payload.error().text);
        return;
    }
    (void)self->shell().emit_to(self->label(), page_events::drop, *payload);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, WebWindow* self) {
    return self->shell().handle_close_request(*self);
}

gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, bool* fullscreen) {
    *fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

WebKitSettings* view_settings(const config::WindowConfig& config, bool external) {
    WebKitSettings* s = webkit_settings_new();
    // Only the program's own pages may read and write the clipboard from script
    // (copy buttons, pasting a code). An external page (the provider's webmail and
    // every script it loads) may not: what the user copied, a password included,
    // is not its to read or replace. The user's own copy and paste keys work in
    // either.
    webkit_settings_set_javascript_can_access_clipboard(s, external ? FALSE : TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, config.devtools.value_or(false));
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
    if (config.user_agent) webkit_settings_set_user_agent(s, config.user_agent->c_str());
    return s;
}

// WebKit's accelerated compositing draws the page through GL. Without a
// compositing manager (plain X11, many lightweight desktops) the areas that a
// closing menu or dialog uncovers then stay grey until the page paints again, so
// it is used only while the screen is composited; otherwise the view paints from
// its own backing store. (WEBKIT_DISABLE_COMPOSITING_MODE still turns it off
// everywhere.)
void follow_compositing(WebKitWebView* view, GdkScreen* screen,
                        WebKitHardwareAccelerationPolicy composited) {
    if (!view || !screen) return;
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(view),
        gdk_screen_is_composited(screen) ? composited : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

bool is_paste_key(guint keyval, GdkModifierType state) {
    const bool control = (state & GDK_CONTROL_MASK) != 0;
    const bool shift = (state & GDK_SHIFT_MASK) != 0;
    if (state & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) return false;
    if (keyval == GDK_KEY_v || keyval == GDK_KEY_V) return control;
    if (keyval == GDK_KEY_Insert || keyval == GDK_KEY_KP_Insert) return shift && !control;
    return false;
}

WebWindow::WebWindow(Shell& shell, const config::WindowConfig& config,
                     std::optional<ExternalPage> external)
    : shell_(shell), config_(config), external_(std::move(external)) {
    window_ = GTK_WINDOW(gtk_application_window_new(shell.app));
    gtk_window_set_title(window_, config_.title.c_str());
    gtk_window_set_default_size(window_, config_.inner_size.width, config_.inner_size.height);
    if (config_.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = config_.min_inner_size->width;
        hints.min_height = config_.min_inner_size->height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, config_.resizable);
    gtk_window_set_decorated(window_, config_.decorations);
    gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);

    WebKitSettings* settings = view_settings(config_, external_.has_value());
    composited_policy_ = webkit_settings_get_hardware_acceleration_policy(settings);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (external_) {
        WebKitUserScript* script = webkit_user_script_new_for_world(
            external_->script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, external_->world.c_str(), nullptr,
            nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                         "settings", settings, "user-content-manager", content,
                                         nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    if (config_.background_color) {
        GdkRGBA color;
        if (gdk_rgba_parse(&color, config_.background_color->c_str()))
            webkit_web_view_set_background_color(view_, &color);
    }

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view_, "show-notification", G_CALLBACK(on_show_notification), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    if (!external_) g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    if (config_.drag_drop_enabled)
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state_event),
                     &fullscreen_);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    screen_ = gtk_widget_get_screen(GTK_WIDGET(window_));
    follow_compositing(view_, screen_, composited_policy_);
    if (screen_)
        g_signal_connect(screen_, "composited-changed",
                         G_CALLBACK(+[](GdkScreen* screen, WebWindow* self) {
                             follow_compositing(self->view(), screen, self->composited_policy_);
                         }),
                         this);

    // The menu bar, when the window gets one, goes above the view.
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_show(box_);
}

WebWindow::~WebWindow() {
    if (accelerators_) g_object_unref(accelerators_);
    if (screen_) g_signal_handlers_disconnect_by_data(screen_, this);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        if (view_) g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

void WebWindow::on_destroy(GtkWidget*, WebWindow* self) {
    if (self->view_) g_signal_handlers_disconnect_by_data(self->view_, self);
    if (self->screen_) g_signal_handlers_disconnect_by_data(self->screen_, self);
    self->screen_ = nullptr;
    g_signal_handlers_disconnect_by_data(self->window_, &self->fullscreen_);
    self->window_ = nullptr;
    self->box_ = nullptr;
    self->view_ = nullptr;
    self->menu_bar_ = nullptr;
    if (self->external_ && self->external_->on_destroyed) {
        auto done = std::move(self->external_->on_destroyed);
        self->external_->on_destroyed = nullptr;
        done();
    }
}

void WebWindow::load() {
    if (view_)
        webkit_web_view_load_uri(view_,
                                 external_ ? external_->uri.c_str() : page_uri(config_).c_str());
}

void WebWindow::evaluate(const std::string& script) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::present() {
    if (!window_) return;
    gtk_window_deiconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void WebWindow::hide() {
    if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

bool WebWindow::install_menu_bar(BuiltMenuBar bar) {
    if (!window_ || !box_) return false;
    if (menu_bar_) gtk_container_remove(GTK_CONTAINER(box_), menu_bar_);
    if (accelerators_) {
        gtk_window_remove_accel_group(window_, accelerators_);
        g_object_unref(accelerators_);
    }
    menu_bar_ = bar.bar();
    accelerators_ = GTK_ACCEL_GROUP(g_object_ref(bar.accelerators()));
    gtk_window_add_accel_group(window_, accelerators_);
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar_);
    return true;
}

}  // namespace orvanta::shell
