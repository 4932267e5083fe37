#include "shell/page_calls.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "shell/application.h"
#include "shell/bridge_wire.h"
#include "shell/main_thread.h"
#include "shell/runtime.h"
#include "shell/sealed_bytes.h"

namespace shell {

namespace {

PageCallCounts counts;

// Answers reach the page as JSON text, which the page bridge parses: a
// JavaScript value handed through the reply would lose the key order.
// Binary answers (a file's bytes) wait on the app's scheme for the page
// bridge to fetch them once.
std::string staged_answer_text(Application* app, std::vector<uint8_t> bytes, StagedAnswers::Hold counted = {}) {
  ++counts.bytes_staged;
  return bytes_answer_text(app->stage_bytes(std::move(bytes), std::move(counted)));
}

std::string reply_text(Application* app, bool ok, Json value) {
  return ok && value.is_binary() ? staged_answer_text(app, std::move(value.get_binary())) : answer_text(ok, value);
}

// What one road makes of an answer's text, on the thread that answers, and
// what is left for the main thread: only handing the ready reply to WebKit.
using MainStep = std::function<void()>;
using Prepare = std::function<MainStep(std::string text)>;

// A responder whose answer is written (encoded, escaped, staged) on the
// thread that answers, so a large answer from a worker never holds the main
// loop; the main thread only sends what is ready.
Responder main_thread_responder(Application* app, Prepare prepare) {
  auto hand_over = [prepare = std::move(prepare)](std::string text) {
    MainStep step = prepare(std::move(text));
    if (on_main_thread()) step();
    else post_to_main(std::move(step));
  };
  return Responder([app, hand_over](bool ok, Json answer) { hand_over(reply_text(app, ok, std::move(answer))); },
                   [app, hand_over](std::vector<uint8_t> bytes, StagedAnswers::Hold counted) {
                     hand_over(staged_answer_text(app, std::move(bytes), std::move(counted)));
                   });
}

// Replies from this size on are let go on the blocking pool: unmapping tens
// of megabytes is not the main loop's work.
constexpr size_t kLargeReply = size_t{1} << 20;

// Checks and decodes one call and routes it. `args` is the arguments' JSON
// text; none stands for an empty object.
void start_call(BridgeTarget* target, Invoke& call, std::string_view command, bool bytes,
                const std::optional<std::string_view>& args) {
  auto name = check_command_name(command);
  if (!name) {
    call.responder.reject(name.error());
    return;
  }
  call.command = std::move(*name);
  if (bytes) {
    call.bytes_payload = true;
    call.payload = Json::object();
  } else {
    Result<Json> parsed = args ? parse_arguments(call.command, *args) : Result<Json>(Json::object());
    if (!parsed) {
      call.responder.reject(parsed.error());
      return;
    }
    call.payload = std::move(*parsed);
  }
  const char* uri = target->view ? webkit_web_view_get_uri(target->view) : nullptr;
  bool local = uri && std::string_view(uri).starts_with(target->origin_prefix);
  target->app->handle_invoke(call, local);
}

Invoke new_call(BridgeTarget* target, Responder responder) {
  Invoke call;
  call.app = target->app;
  call.window_label = target->label;
  call.responder = std::move(responder);
  return call;
}

// One property of the page's message, when it is a string; nothing else of
// the message is converted.
std::optional<std::string> string_property(JSCValue* message, const char* name) {
  JSCValue* v = jsc_value_object_get_property(message, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    out.emplace(static_cast<const char*>(data), size);
    g_bytes_unref(bytes);
  }
  if (v) g_object_unref(v);
  return out;
}

bool true_property(JSCValue* message, const char* name) {
  JSCValue* v = jsc_value_object_get_property(message, name);
  bool yes = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  return yes;
}

// The module's road. The reply's variant (a copy of the text, checked as
// UTF-8) is made on the answering thread; variants may be made on any
// thread. Binary answers go as a sealed memory file that the module maps:
// the page gets them with the reply, and the main loop only passes on a
// descriptor, whatever their size.
Responder module_responder(Application* app, WebKitUserMessage* message) {
  auto send_text = [message](std::string text) {
    const bool large = text.size() >= kLargeReply;
    GVariant* reply = g_variant_ref_sink(g_variant_new_take_string(g_strndup(text.data(), text.size())));
    MainStep step = [message, reply, large] {
      webkit_user_message_send_reply(message, webkit_user_message_new(kInvokeMessage, reply));
      g_object_unref(message);
      if (large) boost::asio::post(runtime::blocking(), [reply] { g_variant_unref(reply); });
      else g_variant_unref(reply);
    };
    if (on_main_thread()) step();
    else post_to_main(std::move(step));
  };
  auto send_bytes = [app, message, send_text](std::vector<uint8_t> bytes, StagedAnswers::Hold counted) {
    // The file fills as the buffer empties, a piece at a time: room for the
    // buffer and one piece more, or the answer waits on the scheme instead.
    const uint64_t size = bytes.size();
    if (counted.bytes() == 0) {
      auto room = app->staged_answers()->reserve(0);
      if (room) counted = std::move(*room);
    }
    if (!counted.grow(std::max<uint64_t>(counted.bytes(), bytes.capacity()) + std::min<uint64_t>(size, kSealPiece))) {
      send_text(staged_answer_text(app, std::move(bytes), std::move(counted)));
      return;
    }
    Result<int> fd = sealed_memfd(std::move(bytes));
    // What stays counted until the reply has gone: the file.
    counted.shrink(size);
    if (!fd) {
      send_text(answer_text(false, Json("the answer could not be handed to the page: " + fd.error())));
      return;
    }
    ++counts.bytes_files;
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&*fd, 1);
    auto hold = std::make_shared<StagedAnswers::Hold>(std::move(counted));
    MainStep step = [message, fds, size, hold] {
      GVariant* reply = g_variant_new(kBytesAnswerParameters, guint64{size});
      webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(kInvokeMessage, reply, fds));
      g_object_unref(message);
      g_object_unref(fds);
    };
    if (on_main_thread()) step();
    else post_to_main(std::move(step));
  };
  return Responder(
      [app, send_text, send_bytes](bool ok, Json answer) {
        if (ok && answer.is_binary()) send_bytes(std::move(answer.get_binary()), {});
        else send_text(answer_text(ok, answer));
      },
      send_bytes);
}

}  // namespace

const PageCallCounts& page_call_counts() { return counts; }

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* target = static_cast<BridgeTarget*>(data);
  ++counts.script;
  JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  // A script value belongs to the main thread: made there.
  Invoke call = new_call(target, main_thread_responder(target->app, [reply, ctx](std::string text) -> MainStep {
    return [reply, ctx, text = std::move(text)] {
      JSCValue* js = jsc_value_new_string(ctx, text.c_str());
      webkit_script_message_reply_return_value(reply, js);
      g_object_unref(js);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    };
  }));

  // The page bridge sends {command, args: "<JSON text>"} or {command, bytes: true}.
  std::optional<std::string> command = jsc_value_is_object(value) ? string_property(value, "command") : std::nullopt;
  if (!command) {
    call.responder.reject("invalid invoke message");
    return TRUE;
  }
  bool bytes = true_property(value, "bytes");
  std::optional<std::string> args = bytes ? std::nullopt : string_property(value, "args");
  if (!bytes && !args && jsc_value_object_has_property(value, "args")) {
    call.responder.reject("invalid invoke message: the arguments must come as JSON text");
    return TRUE;
  }
  start_call(target, call, *command, bytes, args);
  return TRUE;
}

gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kInvokeMessage) != 0) return FALSE;
  auto* target = static_cast<BridgeTarget*>(data);
  ++counts.module;
  g_object_ref(message);
  Invoke call = new_call(target, module_responder(target->app, message));

  // (command, bytes, arguments as JSON text), from the bridge module.
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kInvokeParameters))) {
    call.responder.reject("invalid invoke message");
    return TRUE;
  }
  const char* command = nullptr;
  gboolean bytes = FALSE;
  const char* args = nullptr;
  g_variant_get(parameters, "(&sb&s)", &command, &bytes, &args);
  start_call(target, call, command, bytes, std::string_view(args));
  return TRUE;
}

}  // namespace shell
