#include "shell/page_events.h"

#include "shell/bridge_message.h"
#include "shell/bridge_wire.h"

#include <cstring>
#include <unordered_set>

namespace shell {

namespace {

PageEventCounts counts;

constexpr char kModuleServes[] = "tallyfern-module-serves";

bool module_serves(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kModuleServes) != nullptr; }

// The events that the view's present document listens to, as its module
// told. Past a bound on what a page may make the app keep, the page gets
// every event, as a page without the module does.
struct Heard {
  static constexpr size_t kMaxNames = 1024;
  static constexpr size_t kMaxName = 1024;
  std::unordered_set<std::string> names;
  bool all = false;
};

constexpr char kHeard[] = "tallyfern-heard";

Heard* heard(WebKitWebView* view) { return static_cast<Heard*>(g_object_get_data(G_OBJECT(view), kHeard)); }

void on_listen(WebKitWebView* view, GVariant* parameters) {
  Heard* h = heard(view);
  if (!h || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kListenParameters))) return;
  const char* name = nullptr;
  gboolean on = FALSE;
  g_variant_get(parameters, "(&sb)", &name, &on);
  if (!on) {
    h->names.erase(name);
  } else if (h->names.size() >= Heard::kMaxNames || std::strlen(name) > Heard::kMaxName) {
    h->all = true;
    h->names.clear();
  } else if (!h->all) {
    h->names.emplace(name);
  }
}

bool listened(WebKitWebView* view, const std::string& event) {
  Heard* h = heard(view);
  return !h || h->all || h->names.contains(event);
}

// A user message carries text as GVariant strings: valid UTF-8, no NUL.
bool message_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

const PageEventCounts& page_event_counts() { return counts; }

gboolean on_module_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kModuleReadyMessage) == 0) {
    // A new document: it listens to nothing yet.
    g_object_set_data(G_OBJECT(view), kModuleServes, GINT_TO_POINTER(1));
    g_object_set_data_full(G_OBJECT(view), kHeard, new Heard, [](gpointer h) { delete static_cast<Heard*>(h); });
    return TRUE;
  }
  if (g_strcmp0(name, kListenMessage) == 0) {
    on_listen(view, webkit_user_message_get_parameters(message));
    return TRUE;
  }
  return FALSE;
}

void send_event(WebKitWebView* view, std::string_view origin_prefix, const std::string& event,
                const std::string& payload_text) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !std::string_view(uri).starts_with(origin_prefix)) return;
  // Both roads go to the web process over one connection, in order, so an
  // event sent the other way (a name no message can carry) keeps its place.
  if (module_serves(view) && !listened(view, event)) {
    ++counts.unheard;
    return;
  }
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
