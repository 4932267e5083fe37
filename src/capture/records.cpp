#include "capture/records.h"

namespace capture {

static Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

Json to_json(const RecordingStatus& s) {
  return Json{{"is_recording", s.is_recording}, {"is_paused", s.is_paused},
              {"duration_seconds", s.duration_seconds}, {"file_path", optional_text(s.file_path)},
              {"audio_level", json::f32(s.audio_level)}};
}

Json to_json(const SystemAudioStatus& s) {
  return Json{{"is_recording", s.is_recording}, {"duration_seconds", s.duration_seconds},
              {"file_path", optional_text(s.file_path)}, {"audio_level", s.audio_level},
              {"media_type", s.media_type}};
}

Json to_json(const ScreenRecordStatus& s) {
  return Json{{"is_recording", s.is_recording}, {"duration_seconds", s.duration_seconds},
              {"file_path", optional_text(s.file_path)}};
}

Json to_json(const DisplayInfo& d) {
  return Json{{"index", d.index}, {"name", d.name},       {"x", d.x},
              {"y", d.y},         {"width", d.width},     {"height", d.height},
              {"scaleFactor", d.scale_factor}, {"isPrimary", d.is_primary}};
}

Json to_json(const WindowInfo& w) {
  return Json{{"windowId", w.window_id}, {"ownerName", w.owner_name}, {"title", w.title},
              {"width", w.width}, {"height", w.height}};
}

Result<RegionRect> region_rect_from_json(const Json&) { return fail("RegionRect decoding is not built yet"); }

}  // namespace capture
