#include "dictate/foreground.h"

namespace dictate {

Json to_json(const ForegroundSnapshot& s) {
  return Json{{"pid", s.pid},
              {"bundle_id", s.bundle_id ? Json(*s.bundle_id) : Json()},
              {"title", s.title ? Json(*s.title) : Json()},
              {"hwnd", s.hwnd ? Json(*s.hwnd) : Json()},
              {"captured_at_ms", s.captured_at_ms}};
}

Result<ForegroundSnapshot> foreground_snapshot_from_json(const Json&) {
  return fail("ForegroundSnapshot decoding is not built yet");
}

}  // namespace dictate
