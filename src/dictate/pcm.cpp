#include "dictate/pcm.h"

#include <algorithm>
#include <cmath>

namespace dictate::pcm {

std::vector<uint8_t> f32_to_i16_le_bytes(std::span<const float> samples) {
  std::vector<uint8_t> out;
  out.reserve(samples.size() * 2);
  for (float x : samples) {
    int16_t v = 0;
    if (!std::isnan(x)) v = static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
    auto u = static_cast<uint16_t>(v);
    out.push_back(static_cast<uint8_t>(u & 0xff));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

}  // namespace dictate::pcm
