#include "shell/page_events.h"

#include "shell/bridge_message.h"
#include "shell/bridge_wire.h"

namespace shell {

namespace {

PageEventCounts counts;

constexpr char kModuleServes[] = "tallyfern-module-serves";

bool module_serves(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kModuleServes) != nullptr; }

// A user message carries text as GVariant strings: valid UTF-8, no NUL.
bool message_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

const PageEventCounts& page_event_counts() { return counts; }

gboolean on_module_ready(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kModuleReadyMessage) != 0) return FALSE;
  g_object_set_data(G_OBJECT(view), kModuleServes, GINT_TO_POINTER(1));
  return TRUE;
}

void send_event(WebKitWebView* view, std::string_view origin_prefix, const std::string& event,
                const std::string& payload_text) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !std::string_view(uri).starts_with(origin_prefix)) return;
  // Both roads go to the web process over one connection, in order, so an
  // event sent the other way (a name no message can carry) keeps its place.
  if (module_serves(view) && message_text(event) && message_text(payload_text)) {
    ++counts.module;
    GVariant* parameters = g_variant_new(kEventParameters, event.c_str(), payload_text.c_str());
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(kEventMessage, parameters), nullptr, nullptr,
                                         nullptr);
    return;
  }
  ++counts.script;
  std::string script = event_script_from_text(event, payload_text);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace shell
