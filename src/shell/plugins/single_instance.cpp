#include "shell/plugins/single_instance.h"

#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/utf8.h"
#include "shell/application.h"
#include "shell/process_args.h"

namespace shell::plugins {

namespace {

constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
// After a restart the old image has released the name; should the bus not
// have caught up yet, keep asking this long before treating it as a rival.
constexpr auto kRestartClaimWindow = std::chrono::seconds(5);
constexpr auto kRestartClaimStep = std::chrono::milliseconds(50);
// How often a launch asks again when the instance it handed over to vanished.
constexpr int kHandOverAttempts = 5;
// What a hand-over may carry: a link is a few kilobytes at most, and the
// whole command line goes to the pages as an event.
constexpr size_t kMaxHandOverBytes = 64 * 1024;

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// "org.tallyfern.desktop" -> "/org/tallyfern/desktop/SingleInstance"
std::string object_path(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier) {
    if (c == '.') path += '/';
    else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') path += c;
    else path += '_';
  }
  return path + "/SingleInstance";
}

}  // namespace

std::string SingleInstancePlugin::bus_name(const std::string& identifier) { return identifier + ".SingleInstance"; }

struct SingleInstancePlugin::Impl {
  Handler handler;
  Application* app = nullptr;
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  std::string name, path, interface;
  bool owner = false;
  std::thread thread;

  ~Impl() {
    stop();
    if (node) g_dbus_node_info_unref(node);
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
    if (bus) g_object_unref(bus);
  }

  Status export_object() {
    std::string xml = "<node><interface name='" + interface +
                      "'><method name='HandOver'><arg type='as' name='args' direction='in'/>"
                      "<arg type='s' name='cwd' direction='in'/></method></interface></node>";
    GError* error = nullptr;
    node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    if (!node) return fail(error_text(error));
    static const GDBusInterfaceVTable vtable = {&Impl::on_method_call, nullptr, nullptr, {}};
    // Calls are dispatched in the thread-default context at registration: ours.
    g_main_context_push_thread_default(context);
    registration = g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &vtable, this,
                                                     nullptr, &error);
    g_main_context_pop_thread_default(context);
    if (!registration) return fail(error_text(error));
    return {};
  }

  Result<guint32> request_name() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), kDoNotQueue),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return fail(error_text(error));
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer;
  }

  enum class HandOver { Delivered, OwnerGone, Failed };

  // Hands our command line to the running instance and waits for its answer.
  HandOver hand_over() {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const std::string& a : process_args()) g_variant_builder_add(&args, "s", utf8::replace_invalid(a).c_str());
    std::error_code ec;
    std::string cwd = utf8::replace_invalid(std::filesystem::current_path(ec).string());
    if (ec) cwd.clear();
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface.c_str(), "HandOver",
                                    g_variant_new("(ass)", &args, cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                    nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      return HandOver::Delivered;
    }
    // An instance that was just quitting still held the name when we asked
    // for it; it is gone now, so the name is free for us.
    bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    std::fprintf(stderr, "[single-instance] the running instance did not take the hand-over: %s%s\n",
                 error_text(error).c_str(), gone ? "; claiming the name again" : "");
    return gone ? HandOver::OwnerGone : HandOver::Failed;
  }

  void start_thread() {
    thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "single-instance");
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }

  void stop() {
    if (registration) {
      g_dbus_connection_unregister_object(bus, registration);
      registration = 0;
    }
    if (owner) {
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ReleaseName",
                                                    g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (reply) g_variant_unref(reply);
      else g_error_free(error);
      owner = false;
    }
    if (thread.joinable()) {
      g_main_loop_quit(loop);
      thread.join();
    }
  }

  // Only a process of our own user may hand us its command line.
  bool same_user(const char* sender) {
    if (!sender) return false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      g_error_free(error);
      return false;
    }
    guint32 uid = 0;
    g_variant_get(reply, "(u)", &uid);
    g_variant_unref(reply);
    return uid == ::getuid();
  }

  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (std::strcmp(method, "HandOver") != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                            method);
      return;
    }
    if (!self->same_user(sender)) {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                    "only a process of the same user may hand over");
      return;
    }
    // Measured before anything is copied; each argument counts one byte
    // more, so a flood of empty ones is bounded too.
    size_t carried = 0;
    {
      GVariant* list = g_variant_get_child_value(parameters, 0);
      GVariant* dir = g_variant_get_child_value(parameters, 1);
      const size_t n = g_variant_n_children(list);
      for (size_t i = 0; i < n && carried <= kMaxHandOverBytes; ++i) {
        GVariant* item = g_variant_get_child_value(list, i);
        gsize length = 0;
        g_variant_get_string(item, &length);
        carried += length + 1;
        g_variant_unref(item);
      }
      gsize dir_length = 0;
      g_variant_get_string(dir, &dir_length);
      carried += dir_length;
      g_variant_unref(dir);
      g_variant_unref(list);
    }
    if (carried > kMaxHandOverBytes) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                            "a hand-over carries at most %zu bytes of arguments", kMaxHandOverBytes);
      return;
    }
    GVariantIter* iter = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &cwd);
    std::vector<std::string> args;
    const gchar* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg)) args.emplace_back(arg);
    g_variant_iter_free(iter);
    try {
      if (self->handler) self->handler(*self->app, std::move(args), cwd ? cwd : "");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[single-instance] second-launch handler failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[single-instance] second-launch handler failed\n");
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
};

SingleInstancePlugin::SingleInstancePlugin(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
}

SingleInstancePlugin::~SingleInstancePlugin() = default;

Status SingleInstancePlugin::init(Application& app) {
  Impl& s = *impl_;
  s.app = &app;
  const std::string& identifier = app.context().identity.identifier;
  s.name = bus_name(identifier);
  s.interface = s.name;
  s.path = object_path(identifier);

  // The shell's restart marks the new image; the mark is ours alone and
  // must not reach the processes we start.
  const char* mark = std::getenv("TALLYFERN_RESTARTED");
  bool restarted = mark && std::strcmp(mark, "1") == 0;
  unsetenv("TALLYFERN_RESTARTED");

  GError* error = nullptr;
  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!s.bus) {
    std::fprintf(stderr, "[single-instance] no session bus (%s); running without the single-instance check\n",
                 error_text(error).c_str());
    return {};
  }
  s.context = g_main_context_new();
  s.loop = g_main_loop_new(s.context, FALSE);
  // Exported before the name is claimed, so a launch that sees the name
  // always finds the object behind it.
  if (auto ok = s.export_object(); !ok) return fail("cannot export the single-instance object: " + ok.error());

  auto deadline = std::chrono::steady_clock::now() + kRestartClaimWindow;
  for (int hand_overs = 0;;) {
    auto answer = s.request_name();
    if (!answer) {
      std::fprintf(stderr, "[single-instance] cannot claim %s (%s); running without the single-instance check\n",
                   s.name.c_str(), answer.error().c_str());
      s.start_thread();
      return {};
    }
    if (*answer == kPrimaryOwner || *answer == kAlreadyOwner) {
      s.owner = true;
      s.start_thread();
      return {};
    }
    if (restarted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kRestartClaimStep);
      continue;
    }
    // Another instance runs: hand over and end, whatever its answer, unless
    // it vanished on the way (then it is our turn).
    if (s.hand_over() != Impl::HandOver::OwnerGone || ++hand_overs >= kHandOverAttempts) break;
    std::this_thread::sleep_for(kRestartClaimStep);
  }
  std::fflush(nullptr);
  _exit(0);
}

void SingleInstancePlugin::shutdown(Application&) { impl_->stop(); }

}  // namespace shell::plugins
