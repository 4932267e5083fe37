#include "shell/plugins/positioner.h"

#include <gtk/gtk.h>

#include <array>

#include "common/json.h"
#include "shell/application.h"

namespace shell::plugins {

namespace {
constexpr std::array<const char*, 9> kPlaces = {"TopLeft",    "TopRight",     "BottomLeft",  "BottomRight", "TopCenter",
                                                "BottomCenter", "LeftCenter", "RightCenter", "Center"};
constexpr const char* kTrayRefused = "positions next to the tray icon are not available: the desktop does not tell where it is";
}  // namespace

Result<PositionerPlugin::Place> PositionerPlugin::read_place(const Json& position) {
  if (position.is_number_unsigned() || position.is_number_integer()) {
    auto n = position.get<int64_t>();
    if (n >= 0 && n < static_cast<int64_t>(kPlaces.size())) return static_cast<Place>(n);
    if (n >= static_cast<int64_t>(kPlaces.size()) && n <= 15) return fail(kTrayRefused);
  } else if (position.is_string()) {
    std::string name = position.get<std::string>();
    for (size_t i = 0; i < kPlaces.size(); ++i)
      if (name == kPlaces[i]) return static_cast<Place>(i);
    if (name.starts_with("Tray")) return fail(kTrayRefused);
  }
  // Only the start of a long value is quoted back.
  return fail("invalid args `position` for command `move_window`: unknown position " +
              json::prefix(position.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

std::pair<int, int> PositionerPlugin::place(Place where, const Box& a, int w, int h) {
  int left = a.x, right = a.x + a.width - w, hcenter = a.x + (a.width - w) / 2;
  int top = a.y, bottom = a.y + a.height - h, vcenter = a.y + (a.height - h) / 2;
  switch (where) {
    case Place::TopLeft: return {left, top};
    case Place::TopRight: return {right, top};
    case Place::BottomLeft: return {left, bottom};
    case Place::BottomRight: return {right, bottom};
    case Place::TopCenter: return {hcenter, top};
    case Place::BottomCenter: return {hcenter, bottom};
    case Place::LeftCenter: return {left, vcenter};
    case Place::RightCenter: return {right, vcenter};
    case Place::Center: return {hcenter, vcenter};
  }
  return {left, top};
}

bool PositionerPlugin::handle(Application& app, std::string_view command, Invoke& call) {
  if (command == "set_tray_icon_state") {
    call.responder.resolve(nullptr);
    return true;
  }
  if (command != "move_window" && command != "move_window_constrained") return false;
  if (!call.payload.is_object() || !call.payload.contains("position")) {
    call.responder.reject("command " + std::string(command) + " missing required key position");
    return true;
  }
  auto where = read_place(call.payload["position"]);
  if (!where) {
    call.responder.reject(where.error());
    return true;
  }
  Window* window = app.window(call.window_label);
  if (!window) {
    call.responder.reject("window not found: " + call.window_label);
    return true;
  }
  GtkWidget* widget = GTK_WIDGET(window->gtk());
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) {
    call.responder.reject("no monitor to place the window on");
    return true;
  }
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  if (gdk && window->visible()) {
    GdkRectangle f;
    gdk_window_get_frame_extents(gdk, &f);
    width = f.width;
    height = f.height;
  } else {
    gtk_window_get_size(window->gtk(), &width, &height);
  }
  auto [x, y] = place(*where, {area.x, area.y, area.width, area.height}, width, height);
  if (command == "move_window_constrained") {
    x = std::max(area.x, std::min(x, area.x + area.width - width));
    y = std::max(area.y, std::min(y, area.y + area.height - height));
  }
  gtk_window_move(window->gtk(), x, y);
  call.responder.resolve(nullptr);
  return true;
}

}  // namespace shell::plugins
