#include "agent/records.h"

namespace agent {

Json to_json(const AgentCommandOutput& o) {
  return Json{{"stdout", o.stdout_text}, {"stderr", o.stderr_text}, {"code", o.code}};
}

Json to_json(const ScreenCapture& c) {
  return Json{{"image_base64", c.image_base64}, {"width", c.width}, {"height", c.height},
              {"point_width", c.point_width}, {"point_height", c.point_height}};
}

}  // namespace agent
