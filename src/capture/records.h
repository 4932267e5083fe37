#pragma once
// Records of the recorders, displays and screen capture.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace capture {

struct RecordingStatus {  // microphone recorder
  bool is_recording = false;
  bool is_paused = false;
  double duration_seconds = 0;
  std::optional<std::string> file_path;
  float audio_level = 0;
};

struct SystemAudioStatus {
  bool is_recording = false;
  double duration_seconds = 0;
  std::optional<std::string> file_path;
  double audio_level = 0;  // the capture's integer level / 1000
  std::string media_type = "audio";
};

struct ScreenRecordStatus {
  bool is_recording = false;
  double duration_seconds = 0;
  std::optional<std::string> file_path;
};

struct DisplayInfo {  // logical units
  uint32_t index = 0;
  std::string name;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  double scale_factor = 1;
  bool is_primary = false;
};

struct RegionRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct WindowInfo {
  int64_t window_id = 0;
  std::string owner_name;
  std::string title;
  int32_t width = 0, height = 0;
};

Json to_json(const RecordingStatus& s);
Json to_json(const SystemAudioStatus& s);
Json to_json(const ScreenRecordStatus& s);
Json to_json(const DisplayInfo& d);
Json to_json(const WindowInfo& w);

// From an object by key (other keys ignored) or an array of four integers.
Result<RegionRect> region_rect_from_json(const Json& value);

}  // namespace capture
