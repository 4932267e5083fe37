#pragma once
// What a scan of the desktop's windows found.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace meeting {

struct DetectedMeeting {
  std::string platform;  // "zoom", "teams" or "google_meet"
  std::string title;
  std::optional<std::string> meeting_url;
};

struct DetectionScan {
  std::optional<DetectedMeeting> matched;
  uint32_t browser_windows = 0;
  uint32_t titled_windows = 0;
  std::vector<std::string> sample_titles;
};

Json to_json(const DetectedMeeting& m);
Json to_json(const DetectionScan& s);

}  // namespace meeting
