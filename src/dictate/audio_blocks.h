#pragma once
// The dictation capture's per-block work, apart from the device: integer
// samples to float, the mono mix-down with its RMS, and the hand-off of a
// block to the buffer or to the live session.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/guarded.h"

namespace dictate::audio {

// Receives each captured block (device rate in Hz, mono samples) in place of
// the buffer. Runs on the capture thread under the capture lock: it must not
// block and must not call back into the capture.
using StreamSender = std::function<void(uint32_t sample_rate, std::vector<float> block)>;

inline constexpr uint32_t kMaxSeconds = 300;
inline constexpr uint64_t kMaxDurationMs = kMaxSeconds * 1000ull;

struct CaptureInner {
  std::vector<float> buffer;  // mono, device rate
  std::optional<std::chrono::steady_clock::time_point> started_at;
  std::optional<StreamSender> stream_sender;
  uint32_t sample_rate = 0;
  float level = 0;  // smoothed block RMS
  bool active = false;
};

// x / 32768: -32768 is -1.0, 32767 just below 1.
std::vector<float> i16_to_f32(std::span<const int16_t> in);
// (x - 32768) / 32768: 0 is -1.0, 32768 is 0.0.
std::vector<float> u16_to_f32(std::span<const uint16_t> in);

struct MonoBlock {
  std::vector<float> samples;
  float rms = 0;
};
// Averages each whole frame's channels (a trailing partial frame is dropped)
// and measures the result's RMS; one channel or an empty block is copied.
MonoBlock downmix_to_mono_f32(std::span<const float> interleaved, unsigned channels);

// Smooths the level, then sends the block to the installed sender or appends
// what fits under max_samples to the buffer. An idle or poisoned record
// drops the block.
void push_mono(Guarded<CaptureInner>& capture, std::vector<float> mono, size_t max_samples, float rms);

// Whole milliseconds from start to now, at most kMaxDurationMs.
uint64_t elapsed_ms_capped(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

}  // namespace dictate::audio
