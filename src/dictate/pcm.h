#pragma once
// The live stream's audio frames: 32-bit float samples to 16-bit signed
// little-endian PCM.
#include <cstdint>
#include <span>
#include <vector>

namespace dictate::pcm {

// Each sample is clamped to [-1, 1], scaled by 32767 and truncated toward
// zero (NaN gives 0), then written low byte first. The output is exactly
// twice as long as the input; -32768 never occurs.
std::vector<uint8_t> f32_to_i16_le_bytes(std::span<const float> samples);

}  // namespace dictate::pcm
