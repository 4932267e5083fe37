#include "shell/plugins/notification.h"

#include <gio/gio.h>

#include "shell/application.h"

namespace shell::plugins {

namespace {

struct Post {
  std::string title;
  std::string body;
};

// {"options": {"title", "body"}}; a bare {"title", "body"} is taken too.
Result<Post> read_post(const Json& args) {
  const Json& options = args.is_object() && args.contains("options") ? args["options"] : args;
  if (!options.is_object()) return fail("invalid args `options` for command `notify`: expected an object");
  Post post;
  for (auto [key, field] : {std::pair{"title", &post.title}, std::pair{"body", &post.body}}) {
    if (!options.contains(key) || options[key].is_null()) continue;
    if (!options[key].is_string())
      return fail(std::string("invalid args `options` for command `notify`: `") + key + "` must be a string");
    *field = options[key].get<std::string>();
  }
  return post;
}

void post_notification(Application& app, const Post& post, Responder responder) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    responder.reject(std::string("no session bus: ") + error->message);
    g_error_free(error);
    return;
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* params = g_variant_new("(susssasa{sv}i)", app.context().identity.product_name.c_str(), 0u, "",
                                   post.title.c_str(), post.body.c_str(), nullptr, &hints, -1);
  auto* pending = new Responder(std::move(responder));
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
          responder->reject(std::string("the notification could not be shown: ") + error->message);
          g_error_free(error);
          return;
        }
        g_variant_unref(reply);
        responder->resolve(nullptr);
      },
      pending);
  g_object_unref(bus);
}

}  // namespace

bool NotificationPlugin::handle(Application& app, std::string_view command, Invoke& call) {
  if (command == "is_permission_granted") {
    call.responder.resolve(true);
    return true;
  }
  if (command == "request_permission" || command == "permission_state") {
    call.responder.resolve("granted");
    return true;
  }
  if (command == "notify" || command == "show") {
    auto post = read_post(call.payload);
    if (!post) call.responder.reject(post.error());
    else post_notification(app, *post, call.responder);
    return true;
  }
  return false;
}

}  // namespace shell::plugins
