/*
 * Lets a test drive the running program over stdin and stdout, one JSON object per line.
 * probe_arguments takes the probe's own options out of argv, probe_shell_options turns them into
 * callbacks for the Shell, and the ready callback starts reading requests. Requests are handled on
 * the main thread and answered with the id they carried; script and snapshot answers come later
 * from callbacks, so a test must match answers by id and not by order. One static Probe holds the
 * shared state, part of it guarded by a mutex because the engine's opening thread can wait on it.
 */
#include "shell/testing/probe.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "model/json.h"
#include "shell/auth_window.h"
#include "shell/menu_actions.h"
#include "shell/menu_bar.h"
#include "shell/web_window.h"

namespace orvanta::shell::testing {

namespace {

namespace json = mail_core::model::json;
using Json = json::Json;

// The message handler and the user script must be registered under this same name; in another
// world the script would not see `messageHandlers.probe`.
constexpr const char* kProbeWorld = "orvanta-probe";

// Reports the first painted message row: two animation frames after a row
// appears, so that the frame holding it has been drawn. Runs in a world of its
// own, apart from the page's scripts.
constexpr const char* kPaintScript = R"((() => {
  const row = () => document.querySelector(".msg-row");
  const report = () => requestAnimationFrame(() => requestAnimationFrame(() =>
    window.webkit.messageHandlers.probe.postMessage(String(Date.now()))));
  if (row()) return report();
  const watch = new MutationObserver(() => { if (row()) { watch.disconnect(); report(); } });
  watch.observe(document, { childList: true, subtree: true });
})();)";

// `shell` is null until the ready callback sets it. The mutex guards `opened` and
// `upgrade_released`, which can be touched off the main thread; `pending` belongs to the input
// handler alone and needs no lock.
struct Probe {
    Shell* shell = nullptr;
    std::mutex mutex;
    std::vector<std::string> opened;
    // With --hold-upgrade: an upgrade of mail.db waits at its first step's end
    // until the test releases it (or the probe ends).
    std::condition_variable released_changed;
    // Stays true once set, so an upgrade report that comes after the release does not wait at all.
    bool upgrade_released = false;
    std::string pending;  // input not yet ended by a line feed
};

// A function-local static, because the C callbacks and captureless lambdas here have no other way
// to reach the state. Its first use may come from any thread, as the language makes that
// initialisation thread-safe.
Probe& probe() {
    static Probe p;
    return p;
}

// The flush matters: stdout to a pipe is buffered in blocks, and a test waiting for its answer
// would hang on a line still in the buffer. A value that cannot be dumped goes out as `null`, so a
// line is written in any case.
void send_line(const Json& value) {
    auto text = json::dump(value).value_or("null") + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Needs `shell` to be set. Gives null once the main window has been destroyed, which handle turns
// into an error answer.
WebKitWebView* main_view() {
    auto* w = probe().shell->window(config::kMainWindowLabel);
    return w ? w->view() : nullptr;
}

// What an asynchronous request must remember until WebKit calls back. It is allocated when the
// request starts and deleted by the callback on success and failure alike; `path` is used by
// snapshots and stays empty for scripts.
struct Call {
    Json id;
    std::string path;
};

// `fields` must be a JSON object. The id is returned exactly as the request gave it, or as null if
// there was none.
void answer(const Json& id, Json fields) {
    fields["id"] = id;
    send_line(fields);
}

void on_eval(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    // The request's text is a function body, so it needs a `return` to give a value: `return 1 +
    // 2` is answered with `"value": 3`. A returned promise is awaited before this callback runs,
    // and a thrown exception arrives as the error.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (!value) {
        answer(call->id, Json{{"ok", false}, {"error", error ? error->message : "failed"}});
        g_clear_error(&error);
    } else {
        Json v = nullptr;
        // JSON has no `undefined`, so a script without a result answers null. A value that has no
        // JSON form, such as a function, ends as null too.
        if (!jsc_value_is_undefined(value)) {
            char* text = jsc_value_to_json(value, 0);
            if (text) {
                v = json::parse(text).value_or(Json(nullptr));
                g_free(text);
            }
        }
        answer(call->id, Json{{"ok", true}, {"value", v}});
        g_object_unref(value);
    }
    delete call;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!surface) {
        answer(call->id, Json{{"ok", false}, {"error", error ? error->message : "failed"}});
        g_clear_error(&error);
    } else {
        // The surface belongs to this callback and is destroyed once written. A failed write is
        // reported as `ok: false` without a message, unlike a failed snapshot.
        auto written = cairo_surface_write_to_png(surface, call->path.c_str());
        cairo_surface_destroy(surface);
        answer(call->id, Json{{"ok", written == CAIRO_STATUS_SUCCESS}});
    }
    delete call;
}

// The toplevel window whose title is `title`, or the main window for "".
GtkWidget* toplevel(const std::string& title) {
    if (title.empty()) {
        auto* w = probe().shell->window(config::kMainWindowLabel);
        return w ? GTK_WIDGET(w->gtk_window()) : nullptr;
    }
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    // The search runs to the end of the list, so the last visible window with a matching title
    // wins. Hidden windows are skipped, and g_strcmp0 copes with windows that have no title. The
    // list is ours to free, the widgets in it are not.
    for (GList* l = all; l; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
            g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title.c_str()) == 0)
            found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

// What the X server shows of `window` (the whole screen for the root window),
// written as a PNG: native widgets, menus and dialogs included.
bool write_screenshot(GdkWindow* window, const std::string& path) {
    // A missing window, a failed grab and a failed save all come back as false, so callers can
    // pass on whatever window they found without checking it first.
    if (!window) return false;
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                   gdk_window_get_height(window));
    if (!pixbuf) return false;
    bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return ok;
}

// The colours the main window shows at points of its page (CSS pixels of the
// web view), as [r, g, b] each; null for a point outside the window.
Json page_pixels(WebKitWebView* view, const Json& points) {
    Json out = Json::array();
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GdkWindow* gdk = gtk_widget_get_window(top);
    // Without a GDK window both sizes are 0, so the range check below rejects each point and no
    // grab is tried on a null window.
    const int width = gdk ? gdk_window_get_width(gdk) : 0;
    const int height = gdk ? gdk_window_get_height(gdk) : 0;
    for (const auto& p : points) {
        int x = 0, y = 0;
        // The checks run left to right: the shape of the point is tested before its numbers are
        // read, and the range after they are translated. With a menu bar 30 pixels high above the
        // view, the page point [10, 5] is looked up at [10, 35] in the window.
        const bool inside = p.is_array() && p.size() == 2 &&
                            gtk_widget_translate_coordinates(GTK_WIDGET(view), top, p[0].get<int>(),
                                                             p[1].get<int>(), &x, &y) &&
                            x >= 0 && y >= 0 && x < width && y < height;
        GdkPixbuf* pixel = inside ? gdk_pixbuf_get_from_window(gdk, x, y, 1, 1) : nullptr;
        if (!pixel) {
            // A null keeps the place of a point that could not be read, so results line up with
            // the requested points by index.
            out.push_back(nullptr);
            continue;
        }
        const guchar* rgb = gdk_pixbuf_get_pixels(pixel);
        out.push_back(Json::array({rgb[0], rgb[1], rgb[2]}));
        g_object_unref(pixel);
    }
    return out;
}

// The visible labels under `widget`: text and where they sit in its toplevel.
void collect_labels(GtkWidget* widget, GtkWidget* top, Json& out) {
    // A hidden container ends the walk for its whole subtree, even where the labels inside are
    // themselves marked visible.
    if (!gtk_widget_get_visible(widget)) return;
    if (GTK_IS_LABEL(widget)) {
        int x = 0, y = 0;
        // Translating the label's own origin gives its offset in `top`; the height beside it lets
        // a test work out where to click.
        gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
        out.push_back(Json{{"text", gtk_label_get_text(GTK_LABEL(widget))},
                           {"y", y},
                           {"height", gtk_widget_get_allocated_height(widget)}});
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next) collect_labels(GTK_WIDGET(c->data), top, out);
        g_list_free(children);
    }
}

// Marks `widget` drawn once it painted after it was last mapped (the object data
// "probe-drawn"), so that a screenshot can wait for what the screen shows.
void watch_drawing(GtkWidget* widget) {
    // menu_json calls this for the same submenu on each request, so the mark keeps the handlers
    // from being connected again. Drawing is noticed from the first request on: a submenu painted
    // before that reports false until it paints again.
    if (g_object_get_data(G_OBJECT(widget), "probe-watched")) return;
    g_object_set_data(G_OBJECT(widget), "probe-watched", GINT_TO_POINTER(1));
    // Clearing the mark on mapping makes a reopened menu count as undrawn until its new paint.
    g_signal_connect(widget, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                         g_object_set_data(G_OBJECT(w), "probe-drawn", nullptr);
                     }),
                     nullptr);
    g_signal_connect_after(widget, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer) {
                               g_object_set_data(G_OBJECT(w), "probe-drawn", GINT_TO_POINTER(1));
                               return FALSE;
                           }),
                           nullptr);
}

bool drawn_since_mapped(GtkWidget* widget) {
    // The mark outlives the closing of a menu, as it is cleared at the next mapping, so the widget
    // must also be mapped now.
    return gtk_widget_get_mapped(widget) && g_object_get_data(G_OBJECT(widget), "probe-drawn");
}

// How often the authorisation window's content was drawn (a test waits for a
// draw after the page showed what it screenshots).
void count_draws(GtkWidget* window) {
    g_signal_connect_after(
        window, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer) {
            // The count is kept in the data pointer itself. Missing data reads as null, which is
            // 0, so the first draw stores 1.
            auto n = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "probe-draws"));
            g_object_set_data(G_OBJECT(w), "probe-draws", GINT_TO_POINTER(n + 1));
            return FALSE;
        }),
        nullptr);
}

// A menu shell's entries as JSON: label, id, sensitivity, the check mark, the
// accelerator and, for the menu bar's own items, where they sit in the window.
Json menu_json(GtkWidget* shell_widget) {
    Json out = Json::array();
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell_widget));
    for (GList* c = children; c; c = c->next) {
        GtkWidget* item = GTK_WIDGET(c->data);
        // A separator is a menu item too, so it has to be tested before the general check below.
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
            out.push_back(Json{{"separator", true}});
            continue;
        }
        if (!GTK_IS_MENU_ITEM(item)) continue;
        Json e{{"label", gtk_menu_item_get_label(GTK_MENU_ITEM(item))
                             ? gtk_menu_item_get_label(GTK_MENU_ITEM(item))
                             : ""},
               {"id", std::string(menu_item_id(item))},
               {"sensitive", static_cast<bool>(gtk_widget_get_sensitive(item))}};
        if (GTK_IS_CHECK_MENU_ITEM(item))
            e["checked"] =
                static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
        // GTK gives the closures behind the item's accelerators but not their keys, so each key is
        // found by searching the closure's group for that very closure. With several accelerators
        // the last one found is reported.
        GList* closures = gtk_widget_list_accel_closures(item);
        for (GList* l = closures; l; l = l->next) {
            auto* closure = static_cast<GClosure*>(l->data);
            GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
            GtkAccelKey* key = group ? gtk_accel_group_find(
                                           group,
                                           [](GtkAccelKey*, GClosure* c, gpointer wanted) {
                                               return static_cast<gboolean>(c == wanted);
                                           },
                                           closure)
                                     : nullptr;
            if (key) {
                // This is GTK's parseable accelerator name, not the translated text a menu shows.
                // The string is ours to free after the JSON has copied it.
                char* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
                e["accel"] = name;
                g_free(name);
            }
        }
        g_list_free(closures);
        if (GTK_IS_MENU_BAR(shell_widget)) {
            GtkAllocation a;
            gtk_widget_get_allocation(item, &a);
            // The centre of the item, as a place to click: an item at x 40 with width 60 gives 70.
            e["x"] = a.x + a.width / 2;
            e["y"] = a.y + a.height / 2;
        }
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
            // Submenus are reported recursively in the same form, whether or not they are open.
            e["children"] = menu_json(sub);
            // Whether the submenu is on screen, and drawn there since (a test
            // waits for it to open).
            watch_drawing(sub);
            e["open"] = static_cast<bool>(gtk_widget_get_mapped(sub));
            e["drawn"] = drawn_since_mapped(sub);
        }
        out.push_back(std::move(e));
    }
    g_list_free(children);
    return out;
}

// A test's NewMail event: `count` new messages of which the first `items` (at
// most three) are listed, from senders and with subjects that name their index.
mail_core::engine::EngineEvent new_mail_event(const Json& request) {
    mail_core::engine::EngineEvent::NewMail event;
    event.account_id = request.value("accountId", std::string("alice-account"));
    event.count = request.value("count", std::uint64_t{1});
    // `count` and `items` are independent: 5 and 2 make an event that announces five messages and
    // lists two. With `items` at 0 the list is empty and `newest` stays unset.
    const auto items = request.value("items", std::size_t{1});
    for (std::size_t i = 0; i < items; ++i) {
        mail_core::model::MessageSummary m;
        m.id = "probe-message-" + std::to_string(i);
        m.account_id = event.account_id;
        m.folder_id = event.account_id + ":INBOX";
        // Using the message's own id puts each message in a thread of its own.
        m.thread_id = m.id;
        m.from = {"Sender " + std::to_string(i), "sender" + std::to_string(i) + "@example.test"};
        m.subject = "Subject " + std::to_string(i);
        m.snippet = "Snippet " + std::to_string(i);
        event.latest.push_back(m);
    }
    if (!event.latest.empty()) event.newest = event.latest.front();
    return mail_core::engine::EngineEvent{std::move(event)};
}

// Finds the menu item with the id `id` under `widget`.
GtkWidget* find_item(GtkWidget* widget, std::string_view id) {
    // This check also ends the recursion: an item without a submenu passes null here.
    if (!widget || !GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    // Goes depth first and stops at the first match, testing an item before what lies in its
    // submenu.
    for (GList* c = children; c && !found; c = c->next) {
        GtkWidget* item = GTK_WIDGET(c->data);
        if (GTK_IS_MENU_ITEM(item)) {
            if (menu_item_id(item) == id)
                found = item;
            else
                found = find_item(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)), id);
        }
    }
    g_list_free(children);
    return found;
}

// Tests only: the web context reaches every host through the test's proxy and
// trusts its certificate for the providers' host names.
void route_through_test_proxy(Shell& shell, const ProbeOptions& options) {
    // The proxy and the certificate are independent, and an empty string skips its part. Both act
    // on the shared web context, so it must exist by now; the ready callback runs after the
    // windows were created.
    if (!options.proxy.empty()) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        WebKitNetworkProxySettings* proxy =
            webkit_network_proxy_settings_new(options.proxy.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(
            webkit_web_context_get_website_data_manager(shell.web_context),
            WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        G_GNUC_END_IGNORE_DEPRECATIONS
        webkit_network_proxy_settings_free(proxy);
    }
    if (!options.trusted_cert.empty()) {
        GTlsCertificate* cert =
            g_tls_certificate_new_from_file(options.trusted_cert.c_str(), nullptr);
        // A certificate that cannot be loaded leaves the context as it is, so connections to the
        // test's hosts then fail on their certificate check.
        if (!cert) return;
        // WebKit takes such an exception for one host at a time, so the lists of webmail and
        // sign-in hosts are walked one by one.
        for (const auto& provider : auth_window_providers()) {
            for (auto host : provider.webmail_hosts)
                webkit_web_context_allow_tls_certificate_for_host(shell.web_context, cert,
                                                                  std::string(host).c_str());
            for (auto host : provider.sign_in_hosts)
                webkit_web_context_allow_tls_certificate_for_host(shell.web_context, cert,
                                                                  std::string(host).c_str());
        }
        // One more host, added by hand beside those taken from the provider table.
        webkit_web_context_allow_tls_certificate_for_host(shell.web_context, cert, "other.test");
        g_object_unref(cert);
    }
}

bool prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

void release_upgrade() {
    {
        // The flag is changed under the mutex, so the waiting thread cannot miss the notification
        // between testing the flag and going to sleep. Calling this again, or with nobody waiting,
        // does no harm.
        std::lock_guard lock(probe().mutex);
        probe().upgrade_released = true;
    }
    probe().released_changed.notify_all();
}

// Runs one request. Operations that need the main view or window test for it in their condition,
// so when it is missing they fall through to the last branch, whose error text covers both cases.
void handle(const std::string& line) {
    auto request = json::parse(line);
    // There is no usable id at this point, so this answer carries none.
    if (!request || !request->is_object())
        return send_line(Json{{"ok", false}, {"error", "bad request"}});
    Json id = request->value("id", Json(nullptr));
    std::string op = request->value("op", std::string());
    auto* view = main_view();
    auto* window = probe().shell->window(config::kMainWindowLabel);
    if (op == "eval" && view) {
        // Nothing is answered here: on_eval does that when the script ends, and later requests may
        // be answered before it.
        auto body = request->value("js", std::string());
        webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                       nullptr, nullptr, on_eval, new Call{id, {}});
    } else if (op == "snapshot" && view) {
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                                     new Call{id, request->value("path", std::string())});
    } else if (op == "window" && window) {
        auto* gtk = GTK_WIDGET(window->gtk_window());
        // Null until the window is realised, in which case the xid is reported as 0.
        GdkWindow* gdk = gtk_widget_get_window(gtk);
        answer(id, Json{{"ok", true},
                        {"xid", gdk ? static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk)) : 0},
                        {"visible", static_cast<bool>(gtk_widget_get_visible(gtk))},
                        {"active", static_cast<bool>(gtk_window_is_active(window->gtk_window()))},
                        {"pid", static_cast<std::int64_t>(::getpid())},
                        {"title", gtk_window_get_title(window->gtk_window())
                                      ? gtk_window_get_title(window->gtk_window())
                                      : ""},
                        {"darkTheme", prefers_dark()},
                        {"accelerated", webkit_settings_get_hardware_acceleration_policy(
                                            webkit_web_view_get_settings(view)) !=
                                            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER}});
    } else if (op == "hide" && window) {
        // Hides the widget directly, without the delete event that `close` sends, so the shell's
        // handling of a close request is not involved.
        gtk_widget_hide(GTK_WIDGET(window->gtk_window()));
        answer(id, Json{{"ok", true}});
    } else if (op == "close" && window) {
        // As the window manager's close button: a delete event.
        gtk_window_close(window->gtk_window());
        // gtk_window_close delivers the event from the main loop later, so this answer means the
        // close was requested. A test has to poll `window` to see its effect.
        answer(id, Json{{"ok", true}});
    } else if (op == "screenshot") {
        auto which = request->value("window", std::string());
        // "root" stands for the whole screen and so cannot be used as a window title; an empty
        // name means the main window. A title that matches nothing ends in a null window and `ok:
        // false`.
        GtkWidget* w = which == "root" ? nullptr : toplevel(which);
        GdkWindow* gdk = which == "root" ? gdk_get_default_root_window()
                                         : (w ? gtk_widget_get_window(w) : nullptr);
        answer(id, Json{{"ok", write_screenshot(gdk, request->value("path", std::string()))}});
    } else if (op == "pixels" && view) {
        answer(id, Json{{"ok", true},
                        {"value", page_pixels(view, request->value("points", Json::array()))}});
    } else if (op == "labels") {
        Json labels = Json::array();
        if (GtkWidget* top = toplevel(request->value("window", std::string())))
            collect_labels(top, top, labels);
        // No window and a window without visible labels give the same `ok: false`, so a test can
        // repeat the request until a dialog has appeared.
        answer(id, Json{{"ok", !labels.empty()}, {"value", labels}});
    } else if (op == "menu" && window) {
        answer(id,
               Json{{"ok", window->menu_bar() != nullptr},
                    {"value", window->menu_bar() ? menu_json(window->menu_bar()) : Json()},
                    {"skipTaskbar",
                     static_cast<bool>(gtk_window_get_skip_taskbar_hint(window->gtk_window()))}});
    } else if (op == "activate" && window) {
        // As a click on the item: what the menu does with its id.
        GtkWidget* item = find_item(window->menu_bar(), request->value("item", std::string()));
        // The item's handlers run inside this call, so they have returned by the time the answer
        // is sent.
        if (item) gtk_menu_item_activate(GTK_MENU_ITEM(item));
        answer(id, Json{{"ok", item != nullptr}});
    } else if (op == "auth-eval") {
        // Runs in the authorisation window's page world, or with "world":"guide"
        // in the guide's.
        auto* auth = probe().shell->window(config::kAuthWindowLabel);
        if (!auth || !auth->view())
            return answer(id, Json{{"ok", false}, {"error", "no authorisation window"}});
        auto body = request->value("js", std::string());
        // A null world name means the page's own world, where its scripts run; the guide's world
        // has separate globals on the same document.
        const bool guide = request->value("world", std::string()) == "guide";
        webkit_web_view_call_async_javascript_function(auth->view(), body.c_str(), -1, nullptr,
                                                       guide ? kAuthGuideWorld : nullptr, nullptr,
                                                       nullptr, on_eval, new Call{id, {}});
    } else if (op == "auth-window") {
        auto* auth = probe().shell->window(config::kAuthWindowLabel);
        // A missing window is a normal answer here, `ok: true` with `open: false` and empty
        // fields, so a test can poll for the window's opening and closing alike.
        const char* uri = auth && auth->view() ? webkit_web_view_get_uri(auth->view()) : nullptr;
        auto* gtk = auth ? GTK_WIDGET(auth->gtk_window()) : nullptr;
        answer(id,
               Json{{"ok", true},
                    {"open", auth != nullptr},
                    {"uri", uri ? uri : ""},
                    {"title", auth ? gtk_window_get_title(auth->gtk_window()) : ""},
                    {"loading", auth && auth->view() && webkit_web_view_is_loading(auth->view())},
                    {"mapped", gtk && gtk_widget_get_mapped(gtk)},
                    {"draws",
                     gtk ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(gtk), "probe-draws")) : 0}});
    } else if (op == "new-mail") {
        // The event enters at the engine's own event sink and takes the path of a real one from
        // there. The sink is made by the setup step, so `ok` is false while there is none.
        if (probe().shell->event_sink) probe().shell->event_sink->emit(new_mail_event(*request));
        answer(id, Json{{"ok", probe().shell->event_sink != nullptr}});
    } else if (op == "opened") {
        std::lock_guard lock(probe().mutex);
        // Reading does not clear the list: it holds each address opened since the start, in order.
        answer(id, Json{{"ok", true}, {"value", probe().opened}});
    } else if (op == "release-upgrade") {
        release_upgrade();
        answer(id, Json{{"ok", true}});
    } else if (op == "quit") {
        // The upgrade must be released before quitting. Shutting down waits for the engine's
        // opening thread, which would otherwise stay blocked in the progress callback.
        release_upgrade();
        answer(id, Json{{"ok", true}});
        g_application_quit(G_APPLICATION(probe().shell->app));
    } else {
        answer(id, Json{{"ok", false}, {"error", "unknown request or no window: " + op}});
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
    // Input is read before a hang-up is considered, since both can be signalled while data is
    // still unread. End of input or a read error leaves this block and ends the program.
    if (condition & G_IO_IN) {
        char buf[65536];
        ssize_t n = ::read(g_io_channel_unix_get_fd(channel), buf, sizeof buf);
        if (n > 0) {
            auto& pending = probe().pending;
            // A read can end in the middle of a request or hold several. From `{"op":"a"}` with
            // its line feed followed by `{"op"`, the first is handled and the rest waits for the
            // next read.
            pending.append(buf, static_cast<std::size_t>(n));
            for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                auto line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!line.empty()) handle(line);
            }
            return G_SOURCE_CONTINUE;
        }
    }
    // The test went away: end as the menu would.
    release_upgrade();
    if (probe().shell) g_application_quit(G_APPLICATION(probe().shell->app));
    return G_SOURCE_REMOVE;
}

void on_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    // Borrowed from `result`, so it is not released here, unlike the string made from it.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    // The time is the page's Date.now(), milliseconds since the Unix epoch, which a test can
    // compare with its own clock.
    send_line(Json{{"event", "painted"}, {"ms", std::stoll(text ? text : "0")}});
    g_free(text);
}

}  // namespace

// Takes out the options it knows and closes the gaps, keeping the order of the rest. `prog --proxy
// P --other` has an argc of 4 before and 2 after, with `prog` and `--other` left. An option that
// needs a value but stands last is not taken and stays for the program.
ProbeOptions probe_arguments(int& argc, char** argv) {
    ProbeOptions options;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--report-paint") {
            options.report_paint = true;
        } else if (arg == "--upload-ticket-ms" && i + 1 < argc) {
            options.timings.upload_ticket_life = std::chrono::milliseconds(std::stoll(argv[++i]));
        } else if (arg == "--engine-shutdown-ms" && i + 1 < argc) {
            options.timings.engine_shutdown = std::chrono::milliseconds(std::stoll(argv[++i]));
        } else if (arg == "--test-notify-ms" && i + 1 < argc) {
            options.timings.notifications.test_notification_delay =
                std::chrono::milliseconds(std::stoll(argv[++i]));
        } else if (arg == "--proxy" && i + 1 < argc) {
            options.proxy = argv[++i];
        } else if (arg == "--trust-cert" && i + 1 < argc) {
            options.trusted_cert = argv[++i];
        } else if (arg == "--installed") {
            options.installed = true;
        } else if (arg == "--hold-upgrade") {
            options.hold_upgrade = true;
        } else {
            // `out` never runs ahead of `i`, so no argument is overwritten before it has been
            // read.
            argv[out++] = argv[i];
        }
    }
    argc = out;
    // Keeps argv ending in a null pointer, as C programs expect. The array has a slot for it even
    // when nothing was removed.
    argv[argc] = nullptr;
    return options;
}

ShellOptions probe_shell_options(const ProbeOptions& options) {
    ShellOptions shell;
    shell.timings = options.timings;
    // Set only when asked for. Left unset, the Shell decides from its folders and the build
    // option; a stored `false` would override both.
    if (options.installed) shell.installed = true;
    // Records the address and reports success in place of opening it, so no outside program starts
    // and the `opened` request can show what was asked for.
    shell.launch_uri = [](const std::string& uri) -> mail_core::Result<void> {
        std::lock_guard lock(probe().mutex);
        probe().opened.push_back(uri);
        return {};
    };
    if (options.hold_upgrade)
        shell.on_upgrade_progress = [](const mail_core::store::UpgradeProgress& p) {
            // Past its start, so that the window shows some progress.
            if (p.done == 0) return;
            // Blocks the engine's opening thread, not the main one, so the window keeps drawing
            // and requests are still handled. Of reports with `done` at 0, 1 and 2, the first
            // passes, the second waits for the release, and the third then finds the flag set and
            // goes on.
            std::unique_lock lock(probe().mutex);
            probe().released_changed.wait(lock, [] { return probe().upgrade_released; });
        };
    // Copies the flag, because `options` is a reference that may be gone when a window is created.
    // The callback runs before the window's page loads, so the paint script and the draw counter
    // are in place from the start.
    shell.on_window_created = [report_paint = options.report_paint](Shell&, WebWindow& window) {
        if (window.label() == config::kAuthWindowLabel)
            count_draws(GTK_WIDGET(window.gtk_window()));
        if (report_paint && window.label() == config::kMainWindowLabel) {
            auto* content = webkit_web_view_get_user_content_manager(window.view());
            webkit_user_content_manager_register_script_message_handler_in_world(content, "probe",
                                                                                 kProbeWorld);
            // The detail after the colons must equal the handler name registered above, or
            // on_paint is not called.
            g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_paint),
                             nullptr);
            WebKitUserScript* script = webkit_user_script_new_for_world(
                kPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kProbeWorld, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            // The content manager holds its own reference to the script, so ours can go.
            webkit_user_script_unref(script);
        }
    };
    shell.on_ready = [options](Shell& s) {
        // Must come before the input watch, because handle and main_view use this pointer without
        // testing it.
        probe().shell = &s;
        route_through_test_proxy(s, options);
        GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
        g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
        // The watch keeps the channel alive. Dropping our reference does not close stdin.
        g_io_channel_unref(channel);
        // Sent last, when requests can be taken. During an upgrade this comes while the engine is
        // still opening, so a test must not read it as the engine being open.
        send_line(Json{{"event", "ready"}});
    };
    return shell;
}

}  // namespace orvanta::shell::testing
