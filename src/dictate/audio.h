#pragma once
// Microphone capture for dictation: one capture at a time over the default
// input device, converted to 32-bit float mono. Callable from any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.h"
#include "dictate/audio_blocks.h"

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

// While a sender is installed, every block of a running capture goes to it
// instead of the buffer; none restores buffering. It stays installed across
// start and stop_and_drain until replaced or until cancel.
Status set_streaming_sender(std::optional<StreamSender> sender);

// Tests only: caps the buffer at this many seconds of audio instead of 300
// (0 restores the default) for captures started afterwards.
void set_buffer_seconds_for_test(uint32_t seconds);

}  // namespace dictate::audio
