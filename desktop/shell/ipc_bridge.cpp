#include "shell/ipc_bridge.h"

#include <cstring>
#include <memory>

#include "commands/dispatcher.h"
#include "platform/gtk/dialogs.h"
#include "platform/gtk/main_thread.h"
#include "runtime/log.h"
#include "shell/first_click.h"
#include "shell/shell.h"
#include "shell/web_window.h"
#include "text/files.h"

namespace orvanta::shell {

namespace {

namespace json = mail_core::model::json;
namespace gtk = platform::gtk;
using commands::Json;
using commands::Reply;

// The largest upload body taken (a pasted file).
constexpr std::size_t kUploadLimit = 64 * 1024 * 1024;

// A reply that answers the page's promise through the view's message reply, on
// the main thread, whichever thread the command answers on.
Reply message_reply(WebKitUserMessage* message) {
    g_object_ref(message);
    return Reply([message](bool ok, Json value) {
        auto text = json::dump(value);
        if (!text) {
            ok = false;
            text = json::dump(Json(text.error().text)).value_or("null");
        }
        gtk::post_to_main([message, ok, text = std::move(*text)] {
            webkit_user_message_send_reply(
                message,
                webkit_user_message_new(kReplyMessage, g_variant_new("(bs)", ok, text.c_str())));
            g_object_unref(message);
        });
    });
}

Json parse_args(const std::string& text) {
    auto args = json::parse(text);
    return args ? *args : Json::object();
}

// The framework's own facilities that the page calls like commands.
void run_framework_command(Shell& shell, WebWindow& window, const std::string& name,
                           const config::ResolvedEntry* entry, const std::string& args_text,
                           Reply reply) {
    auto shared = std::make_shared<Reply>(std::move(reply));
    auto args = parse_args(args_text);
    if (name == "plugin:dialog|open") {
        auto options = gtk::open_dialog_options(args);
        if (!options) return shared->reject(Json(options.error().text));
        gtk::show_open_dialog(
            window.gtk_window(), *options,
            [&shell, shared, multiple = options->multiple,
             directory = options->directory](std::vector<std::filesystem::path> paths) {
                if (!directory) shell.platform.report_chosen_files(paths);
                if (multiple) {
                    Json list = Json::array();
                    for (const auto& p : paths) list.push_back(mail_core::text::path_text(p));
                    return shared->resolve(paths.empty() ? Json(nullptr) : list);
                }
                shared->resolve(paths.empty() ? Json(nullptr)
                                              : Json(mail_core::text::path_text(paths.front())));
            });
        return;
    }
    if (name == "plugin:dialog|save") {
        auto options = gtk::save_dialog_options(args);
        if (!options) return shared->reject(Json(options.error().text));
        gtk::show_save_dialog(window.gtk_window(), *options,
                              [&shell, shared](std::optional<std::filesystem::path> path) {
                                  if (!path) return shared->resolve(Json(nullptr));
                                  shell.platform.record_save_choice(*path);
                                  shared->resolve(Json(mail_core::text::path_text(*path)));
                              });
        return;
    }
    if (name == "plugin:opener|open_url") {
        auto url = args.find("url");
        if (url == args.end() || !url->is_string())
            return shared->reject(Json(commands::invalid_args_text(
                "url", name, commands::missing_key_cause(name, "url"))));
        auto text = url->get<std::string>();
        if (!entry || !config::scope_allows(*entry, text))
            return shared->reject(Json("Not allowed to open url " + text));
        auto opened = shell.platform.open_url(text);
        if (!opened) return shared->reject(Json(opened.error().text));
        return shared->resolve(Json(nullptr));
    }
    if (name == "plugin:window|start_dragging") {
        const auto& press = shell.last_primary_press;
        if (press && window.gtk_window())
            gtk_window_begin_move_drag(window.gtk_window(), static_cast<gint>(press->button),
                                       press->root_x, press->root_y, press->time);
        return shared->resolve(Json(nullptr));
    }
    shared->reject(Json(commands::not_found_text(name)));
}

}  // namespace

gboolean handle_user_message(Shell& shell, WebWindow& window, WebKitUserMessage* message) {
    if (std::strcmp(webkit_user_message_get_name(message), kInvokeMessage) != 0) return FALSE;
    auto reply = message_reply(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(bsss)"))) {
        reply.reject(Json("invalid invocation message"));
        return TRUE;
    }
    gboolean main_frame = FALSE;
    const char* frame_uri = "";
    const char* world = "";
    const char* text = "";
    g_variant_get(params, "(b&s&s&s)", &main_frame, &frame_uri, &world, &text);

    auto request = parse_ipc_request(text);
    if (!request) {
        reply.reject(Json(request.error().text));
        return TRUE;
    }
    // One world of the window's top frame, and nothing else, may call: the page's
    // own for the program's pages, the injected script's for an external page;
    // which commands, from which origin, the permission table decides.
    const bool top_frame = main_frame && window.invoking_world() == world;
    config::Caller caller{window.label(), static_cast<bool>(top_frame), frame_uri};
    auto allowed = shell.context.permissions.check(request->command, caller);
    if (!allowed) {
        reply.reject(Json(allowed.error().text));
        return TRUE;
    }
    if (request->upload) {
        UploadTickets::Upload upload{request->command, std::move(request->headers), window.label(),
                                     window.label(), window.view()};
        auto ticket = shell.uploads.issue(std::move(upload), std::chrono::steady_clock::now());
        if (ticket.empty()) {
            reply.reject(Json("no upload address could be made"));
        } else {
            reply.resolve(Json{{"url", std::string(config::kAppOrigin) +
                                           std::string(kUploadPathPrefix) + ticket}});
        }
        return TRUE;
    }
    if (request->command.starts_with("plugin:")) {
        run_framework_command(shell, window, request->command, *allowed, request->args_json,
                              std::move(reply));
        return TRUE;
    }
    commands::Invocation invocation;
    invocation.name = request->command;
    invocation.body = commands::JsonBody{std::move(request->args_json)};
    invocation.window_label = window.label();
    invocation.webview_label = window.label();
    invocation.reply = std::move(reply);
    shell.dispatch(std::move(invocation));
    return TRUE;
}

namespace {

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view type,
                 std::string body, const std::string* csp = nullptr) {
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // The headers replace the content type, so it is among them too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string content_type(type);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_json(WebKitURISchemeRequest* request, int status, const Json& value) {
    finish_with(request, status, "application/json",
                json::dump(value).value_or(std::string("null")));
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in) return body;
    char buf[65536];
    for (;;) {
        GError* error = nullptr;
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &error);
        if (n < 0) {
            g_clear_error(&error);
            g_object_unref(in);
            return std::nullopt;
        }
        if (n == 0) break;
        body.append(buf, static_cast<std::size_t>(n));
        if (body.size() > kUploadLimit) {
            g_object_unref(in);
            return std::nullopt;
        }
    }
    g_object_unref(in);
    return body;
}

void handle_upload(Shell& shell, WebKitURISchemeRequest* request, std::string_view ticket) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    auto upload = shell.uploads.take(ticket, webkit_uri_scheme_request_get_web_view(request),
                                     std::chrono::steady_clock::now());
    if (!upload || !method || std::strcmp(method, "POST") != 0)
        return finish_json(request, 403, Json("this upload address is not valid"));
    auto body = read_body(request);
    if (!body) return finish_json(request, 413, Json("the upload could not be read"));

    commands::Invocation invocation;
    invocation.name = upload->command;
    invocation.body = commands::RawBody{std::move(*body)};
    invocation.headers = std::move(upload->headers);
    invocation.window_label = upload->window_label;
    invocation.webview_label = upload->webview_label;
    g_object_ref(request);
    invocation.reply = Reply([request](bool ok, Json value) {
        gtk::post_to_main([request, ok, value = std::move(value)] {
            finish_json(request, ok ? 200 : 500, value);
            g_object_unref(request);
        });
    });
    shell.dispatch(std::move(invocation));
}

}  // namespace

void handle_scheme_request(Shell& shell, WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view u = uri ? uri : "";
    const std::string origin = std::string(config::kAppOrigin) + "/";
    if (!u.starts_with(origin) || !path) return finish_json(request, 404, Json("not found"));
    std::string_view p = path;
    if (p.starts_with(kUploadPathPrefix))
        return handle_upload(shell, request, p.substr(kUploadPathPrefix.size()));
    auto found = config::serve_asset(shell.context.assets, shell.context.config.csp, p);
    if (!found) return finish_json(request, 404, Json("not found"));
    finish_with(request, 200, found->mime_type, std::move(found->body),
                found->content_security_policy ? &*found->content_security_policy : nullptr);
}

}  // namespace orvanta::shell
