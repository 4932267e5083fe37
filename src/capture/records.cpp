#include "capture/records.h"

#include <cstdint>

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

namespace {


Result<int32_t> read_i32(const Json& v) {
  if (v.is_number_integer()) {  // signed or unsigned
    bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX)
                                       : v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX;
    if (!fits) return fail("invalid value: integer `" + v.dump() + "`, expected i32");
    return static_cast<int32_t>(v.get<int64_t>());
  }
  return fail("invalid type: " + json::describe(v) + ", expected i32");
}

}  // namespace

Result<RegionRect> region_rect_from_json(const Json& value) {
  static constexpr const char* kFields[] = {"x", "y", "width", "height"};
  RegionRect r;
  int32_t* slots[] = {&r.x, &r.y, &r.width, &r.height};
  if (value.is_array()) {
    // Elements are read in order; a short array fails at its end, a long one
    // once the four fields are read.
    for (size_t i = 0; i < 4; ++i) {
      if (i >= value.size())
        return fail("invalid length " + std::to_string(i) + ", expected struct RegionRect with 4 elements");
      auto v = read_i32(value[i]);
      if (!v) return fail(v.error());
      *slots[i] = *v;
    }
    if (value.size() > 4)
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    return r;
  }
  if (value.is_object()) {
    bool seen[4] = {};
    // Values in the object's own order; missing keys after that, in field order.
    for (const auto& [key, v] : value.items()) {
      for (size_t i = 0; i < 4; ++i) {
        if (key != kFields[i]) continue;
        auto n = read_i32(v);
        if (!n) return fail(n.error());
        *slots[i] = *n;
        seen[i] = true;
      }
    }
    for (size_t i = 0; i < 4; ++i)
      if (!seen[i]) return fail(std::string("missing field `") + kFields[i] + "`");
    return r;
  }
  return fail("invalid type: " + json::describe(value) + ", expected struct RegionRect");
}

}  // namespace capture
