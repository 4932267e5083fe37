#include "capture/displays.h"

#include <gdk/gdk.h>

#include <cmath>
#include <limits>

#include "capture/commands.h"

namespace capture {

namespace {

// Truncated toward zero and clamped to T's range; not a number is 0.
template <class T>
T saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(std::trunc(v));
}

}  // namespace

std::vector<DisplayInfo> displays_from_monitors(const MonitorList& list) {
  std::vector<DisplayInfo> out;
  out.reserve(list.monitors.size());
  for (size_t i = 0; i < list.monitors.size(); ++i) {
    const Monitor& m = list.monitors[i];
    const double s = m.scale_factor;
    DisplayInfo d;
    d.index = static_cast<uint32_t>(i);
    d.name = m.name ? *m.name : "Display " + std::to_string(i + 1);
    d.x = saturate<int32_t>(static_cast<double>(m.x) / s);
    d.y = saturate<int32_t>(static_cast<double>(m.y) / s);
    d.width = saturate<uint32_t>(static_cast<double>(m.width) / s);
    d.height = saturate<uint32_t>(static_cast<double>(m.height) / s);
    d.scale_factor = s;
    d.is_primary = list.primary_position && list.primary_position->first == m.x && list.primary_position->second == m.y;
    out.push_back(std::move(d));
  }
  return out;
}

Result<MonitorList> read_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display is open");
  // GDK reports geometry in its own scaled units; times the scale factor it
  // is the physical size the conversion expects.
  auto physical = [](GdkMonitor* monitor) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    int64_t s = gdk_monitor_get_scale_factor(monitor);
    return Monitor{std::nullopt, g.x * s, g.y * s, g.width * s, g.height * s, static_cast<double>(s)};
  };
  MonitorList list;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    Monitor m = physical(monitor);
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
    list.monitors.push_back(std::move(m));
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) {
    Monitor p = physical(primary);
    list.primary_position = std::pair(p.x, p.y);
  }
  return list;
}

Result<std::vector<DisplayInfo>> list_displays_now() {
  auto monitors = read_monitors();
  if (!monitors) return fail("Failed to enumerate monitors: " + monitors.error());
  return displays_from_monitors(*monitors);
}

Result<std::vector<DisplayInfo>> list_displays(shell::Application&) { return list_displays_now(); }

}  // namespace capture
