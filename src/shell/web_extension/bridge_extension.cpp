// Loaded by WebKit into the web process that runs the app's pages. It gives
// each of the app's own pages a direct line for its command calls: the page
// bridge calls __TALLYFERN_NATIVE__.invoke(id, command, bytes, args) and gets
// the app's answer through __TALLYFERN__._settle(id, answer, error).
//
// The calls travel as WebKit user messages (GVariant), not as script
// messages: a script message is turned into a JavaScript value in the app's
// process, whose JavaScript context WebKit drops after 10 s without one and
// builds anew for the next, a whole virtual machine for every call of a page
// at rest.
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "shell/bridge_message.h"

namespace {

using shell::kInvokeMessage;
using shell::kInvokeParameters;

// "<scheme>://localhost/", as the app passes it: the pages that get the line.
std::string app_origin;

struct PendingCall {
  JSCContext* context;  // owned
  guint id;
};

void settle(JSCContext* context, guint id, const char* answer, const char* error) {
  JSCValue* bridge = jsc_context_get_value(context, "__TALLYFERN__");
  JSCValue* settle = bridge && jsc_value_is_object(bridge) ? jsc_value_object_get_property(bridge, "_settle") : nullptr;
  if (settle && jsc_value_is_function(settle)) {
    JSCValue* result = jsc_value_function_call(settle, G_TYPE_UINT, id, G_TYPE_STRING, answer, G_TYPE_STRING, error,
                                               G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  if (settle) g_object_unref(settle);
  if (bridge) g_object_unref(bridge);
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  GVariant* answer = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (answer && g_variant_is_of_type(answer, G_VARIANT_TYPE_STRING)) {
    settle(call->context, call->id, g_variant_get_string(answer, nullptr), nullptr);
  } else {
    settle(call->context, call->id, nullptr, error ? error->message : "no answer");
  }
  if (error) g_error_free(error);
  if (reply) g_object_unref(reply);
  g_object_unref(call->context);
  delete call;
}

void invoke(guint id, const char* command, gboolean bytes, const char* args, gpointer page) {
  JSCContext* context = jsc_context_get_current();
  if (!context) return;
  command = command ? command : "";
  args = args ? args : "";
  if (!g_utf8_validate(command, -1, nullptr) || !g_utf8_validate(args, -1, nullptr)) {
    settle(context, id, nullptr, "the call cannot be sent: its text is not valid UTF-8");
    return;
  }
  auto* call = new PendingCall{JSC_CONTEXT(g_object_ref(context)), id};
  GVariant* parameters = g_variant_new(kInvokeParameters, command, bytes, args);
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), webkit_user_message_new(kInvokeMessage, parameters),
                                       nullptr, on_answer, call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (app_origin.empty() || !uri || !g_str_has_prefix(uri, app_origin.c_str())) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* native = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* function = jsc_value_new_function(context, "invoke", G_CALLBACK(invoke), page, nullptr, G_TYPE_NONE, 4,
                                              G_TYPE_UINT, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_STRING);
  jsc_value_object_set_property(native, "invoke", function);
  jsc_context_set_value(context, "__TALLYFERN_NATIVE__", native);
  g_object_unref(function);
  g_object_unref(native);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) app_origin = g_variant_get_string(data, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
