#pragma once
// Microphone capture for dictation: one capture at a time over the default
// input device, converted to 32-bit float mono. Callable from any thread.
#include <cstdint>
#include <vector>

#include "common/result.h"

namespace dictate::audio {

// Fails with "Audio capture already running", "No input device available",
// "Failed to get input config: {error}", "Failed to start audio stream: {error}", …
Status start();
// Stops the capture and answers everything captured, resampled to 16 kHz mono.
Result<std::vector<float>> stop_and_drain();
// Stops the capture and drops what it held.
Status cancel();
// Smoothed input level; 0 before any capture.
float current_rms();
// Milliseconds since the capture started, at most 300 000.
uint64_t current_duration_ms();

}  // namespace dictate::audio
