// Stand-ins for the desktop's services, for the tests of the resident app.
//
//   desktop_fakes services   owns org.kde.StatusNotifierWatcher and
//                            org.freedesktop.Notifications on the session bus
//                            and prints one JSON line per call it receives
//   desktop_fakes grab       holds a passive grab of Ctrl+Shift+Space on the
//                            X root window, as a rival application would
//   desktop_fakes clipboard  prints the clipboard's text as {"text": ...}
//   desktop_fakes quitting-instance
//                            holds the app's single-instance name like an
//                            instance that is just quitting: a hand-over is
//                            printed as {"handOver": [args...]} and the
//                            process ends without answering it
//
// All but clipboard print {"ready":true} once set up and run until standard
// input closes.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

void say(const json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

// Ends the main loop when standard input reaches its end.
void quit_on_stdin_eof(GMainLoop* loop) {
  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(
      in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel*, GIOCondition, gpointer data) -> gboolean {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) return TRUE;
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return FALSE;
      },
      loop);
  g_io_channel_unref(in);
}

constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' name='service' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' name='service' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

constexpr const char* kNotificationsXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

std::vector<std::string> g_items;
guint32 g_next_id = 1;

void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  std::string m = method;
  if (m == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An item that names only its path lives on the caller's connection.
    std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
    g_items.push_back(item);
    say({{"call", m}, {"service", service}, {"sender", sender}});
    g_dbus_connection_emit_signal(bus, nullptr, path, iface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item.c_str()), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "RegisterStatusNotifierHost") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    json acts = json::array();
    const gchar* a;
    while (g_variant_iter_next(actions, "&s", &a)) acts.push_back(a);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    say({{"call", m}, {"app_name", app}, {"summary", summary}, {"body", body}, {"actions", acts}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next_id++));
  } else if (m == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
  std::string p = property;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& i : g_items) g_variant_builder_add(&items, "s", i.c_str());
  return g_variant_builder_end(&items);
}

const GDBusInterfaceVTable kRecordingVtable = {on_call, on_get, nullptr, {}};

bool export_and_own(GDBusConnection* bus, const char* xml, const char* path, const char* name,
                    const GDBusInterfaceVTable& vtable = kRecordingVtable) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
  if (!node || !g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "desktop_fakes: %s\n", error->message);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "desktop_fakes: %s\n", error->message);
    return false;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != 1) {
    std::fprintf(stderr, "desktop_fakes: %s is taken\n", name);
    return false;
  }
  return true;
}

// Owns what `own` sets up on the session bus, says it is ready and serves
// until standard input closes.
int serve_on_bus(const std::function<bool(GDBusConnection*)>& own) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "desktop_fakes: %s\n", error->message);
    return 1;
  }
  if (!own(bus)) return 1;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  quit_on_stdin_eof(loop);
  say({{"ready", true}});
  g_main_loop_run(loop);
  return 0;
}

int services() {
  return serve_on_bus([](GDBusConnection* bus) {
    return export_and_own(bus, kWatcherXml, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher") &&
           export_and_own(bus, kNotificationsXml, "/org/freedesktop/Notifications", "org.freedesktop.Notifications");
  });
}

constexpr const char* kSingleInstanceXml =
    "<node><interface name='org.tallyfern.desktop.SingleInstance'><method name='HandOver'>"
    "<arg type='as' name='args' direction='in'/><arg type='s' name='cwd' direction='in'/>"
    "</method></interface></node>";

void on_hand_over(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                  GDBusMethodInvocation*, gpointer) {
  GVariant* args = g_variant_get_child_value(parameters, 0);
  json list = json::array();
  for (gsize i = 0; i < g_variant_n_children(args); ++i) {
    const gchar* arg = nullptr;
    g_variant_get_child(args, i, "&s", &arg);
    list.push_back(arg);
  }
  g_variant_unref(args);
  say({{"handOver", list}});
  _exit(0);  // gone before answering, like an instance in the middle of quitting
}

int quitting_instance() {
  static const GDBusInterfaceVTable vtable = {on_hand_over, nullptr, nullptr, {}};
  return serve_on_bus([](GDBusConnection* bus) {
    return export_and_own(bus, kSingleInstanceXml, "/org/tallyfern/desktop/SingleInstance",
                          "org.tallyfern.desktop.SingleInstance", vtable);
  });
}

int grab() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "desktop_fakes: no X display\n");
    return 1;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  int count = setup->max_keycode - setup->min_keycode + 1;
  auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  xcb_keycode_t space = 0;
  for (int i = 0; i < count && !space; ++i)
    if (syms[i * map->keysyms_per_keycode] == 0x20) space = static_cast<xcb_keycode_t>(setup->min_keycode + i);
  std::free(map);
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, space, XCB_GRAB_MODE_ASYNC,
                              XCB_GRAB_MODE_ASYNC));
  if (error) {
    std::fprintf(stderr, "desktop_fakes: grab failed with X error %d\n", error->error_code);
    return 1;
  }
  say({{"ready", true}});
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}

int clipboard() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  say({{"text", text ? json(text) : json(nullptr)}});
  g_free(text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "services") return services();
  if (mode == "grab") return grab();
  if (mode == "clipboard") return clipboard();
  if (mode == "quitting-instance") return quitting_instance();
  std::fprintf(stderr, "usage: desktop_fakes services|grab|clipboard|quitting-instance\n");
  return 2;
}
