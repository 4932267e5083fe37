#pragma once
#include <cstdint>
#include <string>

#include "common/json.h"

namespace agent {

struct AgentCommandOutput {
  std::string stdout_text;
  std::string stderr_text;  // invalid UTF-8 replaced
  int32_t code = 0;         // -1 when a signal ended the program
};

struct ScreenCapture {
  std::string image_base64;
  uint32_t width = 0, height = 0;
  uint32_t point_width = 0, point_height = 0;
};

Json to_json(const AgentCommandOutput& o);
Json to_json(const ScreenCapture& c);

}  // namespace agent
