#include "shell/testing/probe.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "model/json.h"
#include "shell/web_window.h"

namespace orvanta::shell::testing {

namespace {

namespace json = mail_core::model::json;
using Json = json::Json;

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

struct Probe {
    Shell* shell = nullptr;
    std::mutex mutex;
    std::vector<std::string> opened;
    std::string pending;  // input not yet ended by a line feed
};

Probe& probe() {
    static Probe p;
    return p;
}

void send_line(const Json& value) {
    auto text = json::dump(value).value_or("null") + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

WebKitWebView* main_view() {
    auto* w = probe().shell->window(config::kMainWindowLabel);
    return w ? w->view() : nullptr;
}

struct Call {
    Json id;
    std::string path;
};

void answer(const Json& id, Json fields) {
    fields["id"] = id;
    send_line(fields);
}

void on_eval(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (!value) {
        answer(call->id, Json{{"ok", false}, {"error", error ? error->message : "failed"}});
        g_clear_error(&error);
    } else {
        Json v = nullptr;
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
        auto written = cairo_surface_write_to_png(surface, call->path.c_str());
        cairo_surface_destroy(surface);
        answer(call->id, Json{{"ok", written == CAIRO_STATUS_SUCCESS}});
    }
    delete call;
}

void handle(const std::string& line) {
    auto request = json::parse(line);
    if (!request || !request->is_object())
        return send_line(Json{{"ok", false}, {"error", "bad request"}});
    Json id = request->value("id", Json(nullptr));
    std::string op = request->value("op", std::string());
    auto* view = main_view();
    auto* window = probe().shell->window(config::kMainWindowLabel);
    if (op == "eval" && view) {
        auto body = request->value("js", std::string());
        webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                       nullptr, nullptr, on_eval, new Call{id, {}});
    } else if (op == "snapshot" && view) {
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                                     new Call{id, request->value("path", std::string())});
    } else if (op == "window" && window) {
        auto* gtk = GTK_WIDGET(window->gtk_window());
        GdkWindow* gdk = gtk_widget_get_window(gtk);
        answer(id, Json{{"ok", true},
                        {"xid", gdk ? static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk)) : 0},
                        {"visible", static_cast<bool>(gtk_widget_get_visible(gtk))},
                        {"active", static_cast<bool>(gtk_window_is_active(window->gtk_window()))},
                        {"pid", static_cast<std::int64_t>(::getpid())}});
    } else if (op == "hide" && window) {
        gtk_widget_hide(GTK_WIDGET(window->gtk_window()));
        answer(id, Json{{"ok", true}});
    } else if (op == "opened") {
        std::lock_guard lock(probe().mutex);
        answer(id, Json{{"ok", true}, {"value", probe().opened}});
    } else if (op == "quit") {
        answer(id, Json{{"ok", true}});
        g_application_quit(G_APPLICATION(probe().shell->app));
    } else {
        answer(id, Json{{"ok", false}, {"error", "unknown request or no window: " + op}});
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
    if (condition & G_IO_IN) {
        char buf[65536];
        ssize_t n = ::read(g_io_channel_unix_get_fd(channel), buf, sizeof buf);
        if (n > 0) {
            auto& pending = probe().pending;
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
    if (probe().shell) g_application_quit(G_APPLICATION(probe().shell->app));
    return G_SOURCE_REMOVE;
}

void on_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    send_line(Json{{"event", "painted"}, {"ms", std::stoll(text ? text : "0")}});
    g_free(text);
}

}  // namespace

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
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    argv[argc] = nullptr;
    return options;
}

ShellOptions probe_shell_options(const ProbeOptions& options) {
    ShellOptions shell;
    shell.timings = options.timings;
    shell.launch_uri = [](const std::string& uri) -> mail_core::Result<void> {
        std::lock_guard lock(probe().mutex);
        probe().opened.push_back(uri);
        return {};
    };
    if (options.report_paint) {
        shell.on_window_created = [](Shell&, WebWindow& window) {
            if (window.label() != config::kMainWindowLabel) return;
            auto* content = webkit_web_view_get_user_content_manager(window.view());
            webkit_user_content_manager_register_script_message_handler_in_world(content, "probe",
                                                                                 kProbeWorld);
            g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_paint),
                             nullptr);
            WebKitUserScript* script = webkit_user_script_new_for_world(
                kPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kProbeWorld, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        };
    }
    shell.on_ready = [](Shell& s) {
        probe().shell = &s;
        GIOChannel* channel = g_io_channel_unix_new(STDIN_FILENO);
        g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
        g_io_channel_unref(channel);
        send_line(Json{{"event", "ready"}});
    };
    return shell;
}

}  // namespace orvanta::shell::testing
