#pragma once
// The displays in logical units, from the window system's monitor list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/records.h"
#include "common/result.h"

namespace capture {

// One monitor as the window system reports it, in physical pixels.
struct Monitor {
  std::optional<std::string> name;
  int64_t x = 0, y = 0;
  int64_t width = 0, height = 0;
  double scale_factor = 1;
};

struct MonitorList {
  std::vector<Monitor> monitors;  // enumeration order
  // The primary monitor's physical position, when one is known.
  std::optional<std::pair<int64_t, int64_t>> primary_position;
};

// Positions and sizes divided by each monitor's scale factor; primary is the
// monitor at the primary monitor's position.
std::vector<DisplayInfo> displays_from_monitors(const MonitorList& list);

// The GDK monitor list (main thread only).
Result<MonitorList> read_monitors();

// list_displays without the application handle; main thread only.
Result<std::vector<DisplayInfo>> list_displays_now();

}  // namespace capture
