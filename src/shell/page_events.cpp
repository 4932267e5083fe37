#include "shell/page_events.h"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <unordered_map>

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

// What the view's present document listens to, as its module told. Past a
// bound on what a page may make the app keep, the page gets every event,
// each as a message, as a page without the module does.
struct Heard {
  static constexpr size_t kMaxNames = 1024;
  static constexpr size_t kMaxName = kMaxRepeatPacket - kRepeatIdBytes;

  struct Listened {
    // Every listener takes an unchanged payload as the object it had: a
    // sending whose text is the last one's goes as a repeat of it.
    bool repeats = false;
    uint64_t last_id = 0;
    std::string last_text;
  };

  std::unordered_map<std::string, Listened> names;
  bool all = false;
  int repeat_line = -1;  // the app's end of the document's repeat socket

  ~Heard() {
    if (repeat_line >= 0) close(repeat_line);
  }
};

constexpr char kHeard[] = "tallyfern-heard";

Heard* heard(WebKitWebView* view) { return static_cast<Heard*>(g_object_get_data(G_OBJECT(view), kHeard)); }

uint64_t next_sending = 0;

// A new document: it listens to nothing yet, and gets a repeat socket of its
// own. Without one (the socket could not be made) every sending is a message.
void start_document(WebKitWebView* view) {
  auto* h = new Heard;
  g_object_set_data_full(G_OBJECT(view), kHeard, h, [](gpointer p) { delete static_cast<Heard*>(p); });
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return;
  shutdown(ends[0], SHUT_RD);
  shutdown(ends[1], SHUT_WR);
  h->repeat_line = ends[0];
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the descriptor
  webkit_web_view_send_message_to_page(view, webkit_user_message_new_with_fd_list(kRepeatsMessage, nullptr, fds),
                                       nullptr, nullptr, nullptr);
  g_object_unref(fds);
}

void on_listen(WebKitWebView* view, GVariant* parameters) {
  Heard* h = heard(view);
  if (!h || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kListenParameters))) return;
  const char* name = nullptr;
  gboolean on = FALSE;
  gboolean repeats = FALSE;
  g_variant_get(parameters, "(&sbb)", &name, &on, &repeats);
  if (!on) {
    h->names.erase(name);
    return;
  }
  if (h->all) return;
  if (!h->names.contains(name) && (h->names.size() >= Heard::kMaxNames || std::strlen(name) > Heard::kMaxName)) {
    h->all = true;
    h->names.clear();
    return;
  }
  auto& listened = h->names[name];
  if (listened.repeats != static_cast<bool>(repeats)) listened = Heard::Listened{static_cast<bool>(repeats), 0, {}};
}

// Whether the page listens to `event`; its entry when it takes repeats.
bool listened(Heard* h, const std::string& event, Heard::Listened** entry) {
  *entry = nullptr;
  if (!h || h->all) return true;
  auto it = h->names.find(event);
  if (it == h->names.end()) return false;
  if (it->second.repeats) *entry = &it->second;
  return true;
}

// Tells the page that the sending `id` of `event` came again. False when the
// socket takes no more now (the page is busy): then it goes as a message.
bool send_repeat(int line, uint64_t id, const std::string& event) {
  char packet[kMaxRepeatPacket];
  std::memcpy(packet, &id, kRepeatIdBytes);
  std::memcpy(packet + kRepeatIdBytes, event.data(), event.size());
  return send(line, packet, kRepeatIdBytes + event.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
         static_cast<ssize_t>(kRepeatIdBytes + event.size());
}

}  // namespace

const PageEventCounts& page_event_counts() { return counts; }

gboolean on_module_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kModuleReadyMessage) == 0) {
    g_object_set_data(G_OBJECT(view), kModuleServes, GINT_TO_POINTER(1));
    start_document(view);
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
  const bool served = module_serves(view);
  Heard* h = served ? heard(view) : nullptr;
  Heard::Listened* repeatable = nullptr;
  if (served && !listened(h, event, &repeatable)) {
    ++counts.unheard;
    return;
  }
  // Both roads go to the web process over one connection, in order, so an
  // event sent the other way (a name no message can carry) keeps its place.
  if (served && message_text(event) && message_text(payload_text)) {
    if (repeatable && repeatable->last_id != 0 && repeatable->last_text == payload_text && h->repeat_line >= 0 &&
        send_repeat(h->repeat_line, repeatable->last_id, event)) {
      ++counts.repeats;
      return;
    }
    uint64_t id = ++next_sending;
    if (repeatable) {
      repeatable->last_id = id;
      repeatable->last_text = payload_text;
    }
    ++counts.module;
    GVariant* parameters = g_variant_new(kEventParameters, event.c_str(), payload_text.c_str(), id);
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
