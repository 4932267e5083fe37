// Loaded by WebKit into the web process that runs the app's pages. It gives
// each of the app's own pages a direct line for its command calls: the page
// bridge calls __TALLYFERN_NATIVE__.invoke(id, command, bytes, args) and gets
// the app's answer through __TALLYFERN__._settle(id, answer, error). Events
// for the page come the same way and go to __TALLYFERN__._deliver; the page
// bridge says through __TALLYFERN_NATIVE__.listen which events it listens to,
// and the app sends only those.
//
// The calls travel as WebKit user messages (GVariant), not as script
// messages: a script message is turned into a JavaScript value in the app's
// process, whose JavaScript context WebKit drops after 10 s without one and
// builds anew for the next, a whole virtual machine for every call of a page
// at rest. Events likewise: a script evaluated per event is compiled anew
// each time, a call of the page bridge's function is not.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "shell/bridge_message.h"
#include "shell/repeat_order.h"

namespace {

using shell::kBytesAnswerParameters;
using shell::kEventMessage;
using shell::kEventParameters;
using shell::kInvokeMessage;
using shell::kInvokeParameters;
using shell::kListenMessage;
using shell::kListenParameters;
using shell::kMaxRepeatPacket;
using shell::kModuleReadyMessage;
using shell::kRepeatIdBytes;
using shell::kRepeatsMessage;

// "<scheme>://localhost/", as the app passes it: the pages that get the line.
std::string app_origin;

// Every document of a page gets a number of its own when its window object
// is set up. A reloaded page numbers its calls from 1 again, and its
// JavaScript context is the one the page had before: an answer is handed
// over only while the document that made the call is still the page's.
GQuark document_quark() { return g_quark_from_static_string("tallyfern-document"); }
gsize next_document = 0;

// The JavaScript context of the page's document while it is one of the
// app's, for the events that the app sends the page.
GQuark context_quark() { return g_quark_from_static_string("tallyfern-context"); }

// What the document was sent of each event, in order. A repeat is handed
// to the page bridge as a call, without arguments, of the function it made
// for the event: nothing to copy or parse.
struct SentEvent {
  shell::RepeatOrder order;
  JSCValue* repeat = nullptr;  // owned
};

struct DocumentEvents {
  std::unordered_map<std::string, SentEvent> events;
  ~DocumentEvents() {
    for (auto& [_, sent] : events)
      if (sent.repeat) g_object_unref(sent.repeat);
  }
};

GQuark events_quark() { return g_quark_from_static_string("tallyfern-events"); }

DocumentEvents* document_events(WebKitWebPage* page) {
  return static_cast<DocumentEvents*>(g_object_get_qdata(G_OBJECT(page), events_quark()));
}

gsize current_document(WebKitWebPage* page) {
  return GPOINTER_TO_SIZE(g_object_get_qdata(G_OBJECT(page), document_quark()));
}

// What one document's invoke knows: its page and which document it is.
struct Line {
  GWeakRef page;
  gsize document;
};

struct PendingCall {
  JSCContext* context;  // owned
  gsize document;
  guint id;
};

bool app_page(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  return !app_origin.empty() && uri && g_str_has_prefix(uri, app_origin.c_str());
}

// __TALLYFERN__.<name> of the context, when it is a function (owned).
JSCValue* bridge_function(JSCContext* context, const char* name) {
  JSCValue* bridge = jsc_context_get_value(context, "__TALLYFERN__");
  JSCValue* function = bridge && jsc_value_is_object(bridge) ? jsc_value_object_get_property(bridge, name) : nullptr;
  if (bridge) g_object_unref(bridge);
  if (function && !jsc_value_is_function(function)) {
    g_object_unref(function);
    function = nullptr;
  }
  return function;
}

void settle(JSCContext* context, guint id, const char* answer, const char* error, JSCValue* bytes = nullptr) {
  JSCValue* settle = bridge_function(context, "_settle");
  if (!settle) return;
  JSCValue* result = jsc_value_function_call(settle, G_TYPE_UINT, id, G_TYPE_STRING, answer, G_TYPE_STRING, error,
                                             JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(settle);
}

// A binary answer's bytes, as a Uint8Array of the page's own: copied once
// from a mapping of the reply's sealed memory file (JavaScript may not use
// memory it did not allocate as an array's). Null, with `why`, when the
// file is not what the app sends.
JSCValue* received_bytes(JSCContext* context, WebKitUserMessage* reply, GVariant* answer, const char** why) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  guint64 size = 0;
  g_variant_get(answer, kBytesAnswerParameters, &size);
  int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  struct stat st {};
  // Sealed, the file cannot shrink under the mapping.
  const int sealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  bool usable = fd >= 0 && fstat(fd, &st) == 0 && static_cast<guint64>(st.st_size) == size &&
                (fcntl(fd, F_GET_SEALS) & sealed) == sealed;
  void* mapping = usable && size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  if (fd >= 0) close(fd);
  JSCValue* array = nullptr;
  if (usable && mapping != MAP_FAILED) array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  if (array && size > 0) {
    gsize length = 0;
    void* data = jsc_value_typed_array_get_data(array, &length);
    if (data && length == size) {
      memcpy(data, mapping, size);
    } else {
      g_object_unref(array);
      array = nullptr;
    }
  }
  if (mapping && mapping != MAP_FAILED) munmap(mapping, size);
  if (!array) *why = "the answer's bytes could not be read";
  return array;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  // The document that made the call is gone: the answer is for nobody (a
  // binary one is never mapped; its file is closed with the reply).
  if (current_document(WEBKIT_WEB_PAGE(source)) == call->document) {
    GVariant* answer = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (answer && g_variant_is_of_type(answer, G_VARIANT_TYPE_STRING)) {
      settle(call->context, call->id, g_variant_get_string(answer, nullptr), nullptr);
    } else if (answer && g_variant_is_of_type(answer, G_VARIANT_TYPE(kBytesAnswerParameters))) {
      const char* why = nullptr;
      JSCValue* bytes = received_bytes(call->context, reply, answer, &why);
      settle(call->context, call->id, nullptr, why, bytes);
      if (bytes) g_object_unref(bytes);
    } else {
      settle(call->context, call->id, nullptr, error ? error->message : "no answer");
    }
  }
  if (error) g_error_free(error);
  if (reply) g_object_unref(reply);
  g_object_unref(call->context);
  delete call;
}

void invoke(guint id, const char* command, gboolean bytes, const char* args, gpointer data) {
  auto* line = static_cast<Line*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&line->page));
  if (!page) return;
  JSCContext* context = current_document(page) == line->document ? jsc_context_get_current() : nullptr;
  if (!context) {
    g_object_unref(page);
    return;
  }
  command = command ? command : "";
  args = args ? args : "";
  if (!g_utf8_validate(command, -1, nullptr) || !g_utf8_validate(args, -1, nullptr)) {
    settle(context, id, nullptr, "the call cannot be sent: its text is not valid UTF-8");
    g_object_unref(page);
    return;
  }
  auto* call = new PendingCall{JSC_CONTEXT(g_object_ref(context)), line->document, id};
  GVariant* parameters = g_variant_new(kInvokeParameters, command, bytes, args);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kInvokeMessage, parameters), nullptr, on_answer,
                                       call);
  g_object_unref(page);
}

// The page bridge's first listener of `event` came (`on`) or its last went,
// or whether all of them take repeats (`repeats`) changed.
void listen(const char* event, gboolean on, gboolean repeats, gpointer data) {
  auto* line = static_cast<Line*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&line->page));
  if (!page) return;
  if (current_document(page) == line->document && event && g_utf8_validate(event, -1, nullptr)) {
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(kListenMessage, g_variant_new(kListenParameters, event, on, repeats)), nullptr,
        nullptr, nullptr);
  }
  g_object_unref(page);
}

Line* new_line(WebKitWebPage* page, gsize document) {
  auto* line = new Line{{}, document};
  g_weak_ref_init(&line->page, page);
  return line;
}

void free_line(gpointer data) {
  auto* line = static_cast<Line*>(data);
  g_weak_ref_clear(&line->page);
  delete line;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document, whatever its origin: answers to the one before are dropped.
  gsize document = ++next_document;
  g_object_set_qdata(G_OBJECT(page), document_quark(), GSIZE_TO_POINTER(document));
  g_object_set_qdata(G_OBJECT(page), context_quark(), nullptr);
  g_object_set_qdata_full(G_OBJECT(page), events_quark(), nullptr, nullptr);
  if (!app_page(frame)) return;
  g_object_set_qdata_full(G_OBJECT(page), events_quark(), new DocumentEvents,
                          [](gpointer p) { delete static_cast<DocumentEvents*>(p); });
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_object_set_qdata_full(G_OBJECT(page), context_quark(), g_object_ref(context), g_object_unref);
  JSCValue* native = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* function = jsc_value_new_function(context, "invoke", G_CALLBACK(invoke), new_line(page, document),
                                              free_line, G_TYPE_NONE, 4, G_TYPE_UINT, G_TYPE_STRING, G_TYPE_BOOLEAN,
                                              G_TYPE_STRING);
  jsc_value_object_set_property(native, "invoke", function);
  g_object_unref(function);
  function = jsc_value_new_function(context, "listen", G_CALLBACK(listen), new_line(page, document), free_line,
                                    G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN);
  jsc_value_object_set_property(native, "listen", function);
  g_object_unref(function);
  jsc_context_set_value(context, "__TALLYFERN_NATIVE__", native);
  g_object_unref(native);
  g_object_unref(context);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kModuleReadyMessage, nullptr), nullptr, nullptr,
                                       nullptr);
}

// The JavaScript context of the app's document that the page shows now, if
// it shows one.
JSCContext* app_context(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  auto* context = static_cast<JSCContext*>(g_object_get_qdata(G_OBJECT(page), context_quark()));
  if (!context || app_origin.empty() || !uri || !g_str_has_prefix(uri, app_origin.c_str())) return nullptr;
  return context;
}

void hand_over_repeat(JSCContext* context, const std::string& event, SentEvent& sent) {
  if (!sent.repeat) {
    JSCValue* make = bridge_function(context, "_repeater");
    if (!make) return;
    JSCValue* repeat = jsc_value_function_call(make, G_TYPE_STRING, event.c_str(), G_TYPE_NONE);
    g_object_unref(make);
    if (!repeat || !jsc_value_is_function(repeat)) {
      if (repeat) g_object_unref(repeat);
      return;
    }
    sent.repeat = repeat;
  }
  if (JSCValue* result = jsc_value_function_callv(sent.repeat, 0, nullptr)) g_object_unref(result);
}

// An event for the page: handed to the page bridge of the app's document
// that the page shows now, then the repeats of it that came first.
void deliver(WebKitWebPage* page, GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kEventParameters))) return;
  JSCContext* context = app_context(page);
  if (!context) return;
  const char* event = nullptr;
  const char* payload = nullptr;
  guint64 id = 0;
  g_variant_get(parameters, "(&s&st)", &event, &payload, &id);
  if (JSCValue* function = bridge_function(context, "_deliver")) {
    JSCValue* result = jsc_value_function_call(function, G_TYPE_STRING, event, G_TYPE_STRING, payload, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(function);
  }
  DocumentEvents* events = document_events(page);
  if (!events) return;
  std::string name = event;
  SentEvent& sent = events->events[name];
  unsigned early = sent.order.sent(id);
  for (unsigned i = 0; i < early && app_context(page) == context && document_events(page) == events; i++)
    hand_over_repeat(context, name, sent);
}

// A repeat of the sending `id` of `event`, handed over in its order.
void repeat(WebKitWebPage* page, guint64 id, std::string event) {
  JSCContext* context = app_context(page);
  DocumentEvents* events = document_events(page);
  if (!context || !events) return;
  SentEvent& sent = events->events[event];
  if (sent.order.repeated(id)) hand_over_repeat(context, event, sent);
}

// The module's end of the page's repeat socket.
struct RepeatLine {
  GWeakRef page;
  int fd;
};

gboolean on_repeats(gint fd, GIOCondition condition, gpointer data) {
  auto* line = static_cast<RepeatLine*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&line->page));
  if (!page) return G_SOURCE_REMOVE;
  bool open = !(condition & (G_IO_HUP | G_IO_ERR));
  char packet[kMaxRepeatPacket];
  // What is there now, not more: the page's own work comes between.
  for (int i = 0; i < 64; i++) {
    ssize_t n = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) open = false;
    if (n <= 0) break;
    if (static_cast<size_t>(n) <= kRepeatIdBytes) continue;
    guint64 id = 0;
    std::memcpy(&id, packet, kRepeatIdBytes);
    repeat(page, id, std::string(packet + kRepeatIdBytes, static_cast<size_t>(n) - kRepeatIdBytes));
  }
  g_object_unref(page);
  return open ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void close_repeat_line(gpointer data) {
  auto* line = static_cast<RepeatLine*>(data);
  close(line->fd);
  g_weak_ref_clear(&line->page);
  delete line;
}

GQuark repeat_source_quark() { return g_quark_from_static_string("tallyfern-repeat-source"); }

// Held by the page: destroyed (if it has not ended itself) with the page or
// when the next document's socket comes.
void drop_source(gpointer source) {
  g_source_destroy(static_cast<GSource*>(source));
  g_source_unref(static_cast<GSource*>(source));
}

// A new repeat socket for the page's new document; the one before is let go.
void take_repeat_line(WebKitWebPage* page, WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  if (fd < 0) return;
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) {
    close(fd);
    return;
  }
  auto* line = new RepeatLine{{}, fd};
  g_weak_ref_init(&line->page, page);
  GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_repeats)), line,
                        close_repeat_line);
  g_source_attach(source, nullptr);
  g_object_set_qdata_full(G_OBJECT(page), repeat_source_quark(), source, drop_source);
}

gboolean on_view_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kEventMessage) == 0) {
    deliver(page, webkit_user_message_get_parameters(message));
    return TRUE;
  }
  if (g_strcmp0(name, kRepeatsMessage) == 0) {
    take_repeat_line(page, message);
    return TRUE;
  }
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_view_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) app_origin = g_variant_get_string(data, nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
