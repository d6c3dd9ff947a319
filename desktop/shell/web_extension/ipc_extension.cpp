// The web-process side of the invoke bridge: gives every frame's page script
// `window.__orvantaIpc.post(text)`, a promise of the native answer, and sends each
// call to the web view in the program's process with the frame facts that only
// the web process knows: whether the calling frame is its page's main frame, and
// the frame's address. The native side checks those facts before any command runs;
// this module decides nothing.
//
// Message to the view: "orvanta-invoke" with (is_main_frame b, frame_uri s,
// world_name s, text s). Reply: (ok b, value_json s); the promise resolves with
// the parsed value when ok and rejects with it otherwise.
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

constexpr const char* kGlobalName = "__orvantaIpc";
constexpr const char* kInvokeMessage = "orvanta-invoke";
constexpr const char* kGuideWorld = "orvanta-auth-guide";

// The frame a bridge function belongs to; weak, since the function may outlive it.
struct FrameRef {
    GWeakRef page;
    GWeakRef frame;
    std::string world;
};

struct PendingCall {
    JSCValue* resolve;
    JSCValue* reject;
};

// Settles the call's promise with `value` (taken) and frees the call.
void settle(PendingCall* call, bool ok, JSCValue* value) {
    JSCValue* result = jsc_value_function_call(ok ? call->resolve : call->reject, JSC_TYPE_VALUE,
                                               value, G_TYPE_NONE);
    g_clear_object(&result);
    g_object_unref(value);
    g_object_unref(call->resolve);
    g_object_unref(call->reject);
    delete call;
}

void settle_json(PendingCall* call, bool ok, const char* json) {
    JSCContext* context = jsc_value_get_context(call->resolve);
    JSCValue* value = jsc_value_new_from_json(context, json);
    settle(call, ok, value ? value : jsc_value_new_null(context));
}

void fail_call(PendingCall* call, const char* text) {
    settle(call, false, jsc_value_new_string(jsc_value_get_context(call->resolve), text));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<PendingCall*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (reply) {
        gboolean ok = FALSE;
        const char* json = "null";
        GVariant* params = webkit_user_message_get_parameters(reply);
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)")))
            g_variant_get(params, "(b&s)", &ok, &json);
        settle_json(call, ok, json);
        g_object_unref(reply);
    } else {
        fail_call(call, error ? error->message : "no answer");
        g_clear_error(&error);
    }
}

// send(text, resolve, reject): called by the frame's bridge object.
void send(GPtrArray* args, FrameRef* ref) {
    if (args->len < 3) return;
    auto* text = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
    auto* resolve = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
    auto* reject = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&ref->page));
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&ref->frame));
    auto* call = new PendingCall{static_cast<JSCValue*>(g_object_ref(resolve)),
                                 static_cast<JSCValue*>(g_object_ref(reject))};
    if (!page || !frame) {
        fail_call(call, "the calling frame is gone");
    } else {
        char* body = jsc_value_to_string(text);
        const char* uri = webkit_frame_get_uri(frame);
        GVariant* params = g_variant_new("(bsss)", webkit_frame_is_main_frame(frame),
                                         uri ? uri : "", ref->world.c_str(), body ? body : "");
        g_free(body);
        webkit_web_page_send_message_to_view(page, webkit_user_message_new(kInvokeMessage, params),
                                             nullptr, on_reply, call);
    }
    g_clear_object(&page);
    g_clear_object(&frame);
}

void free_ref(gpointer data) {
    auto* ref = static_cast<FrameRef*>(data);
    g_weak_ref_clear(&ref->page);
    g_weak_ref_clear(&ref->frame);
    delete ref;
}

// A new global object in one frame and world: define the bridge on it, read-only
// and not configurable, so that page script can neither replace nor delete it.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* ref = new FrameRef;
    g_weak_ref_init(&ref->page, page);
    g_weak_ref_init(&ref->frame, frame);
    const char* name = webkit_script_world_get_name(world);
    ref->world = name ? name : "";
    JSCValue* native = jsc_value_new_function_variadic(context, nullptr, G_CALLBACK(send), ref,
                                                       free_ref, G_TYPE_NONE);
    JSCValue* maker = jsc_context_evaluate(
        context,
        "(function (send) { return Object.freeze({ post(text) {"
        " return new Promise((resolve, reject) => send(String(text), resolve, reject)); } }); })",
        -1);
    JSCValue* bridge = jsc_value_function_call(maker, JSC_TYPE_VALUE, native, G_TYPE_NONE);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, kGlobalName, JSC_VALUE_PROPERTY_ENUMERABLE,
                                          bridge);
    g_object_unref(global);
    g_object_unref(bridge);
    g_object_unref(maker);
    g_object_unref(native);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
    // The authorisation window's guide runs in a world of its own, apart from the
    // provider page's scripts; it gets a bridge there too (the native side
    // accepts calls of that world from that window's top frame only).
    static WebKitScriptWorld* guide = webkit_script_world_new_with_name(kGuideWorld);
    g_signal_connect(guide, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
