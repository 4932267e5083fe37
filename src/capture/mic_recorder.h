#pragma once
// The microphone recorder: the default input device to a WAV file in the
// data directory, with pause, a running duration and a smoothed level.
// The command bodies are in commands.h; this is what they are built from.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/commands.h"
#include "capture/records.h"
#include "common/result.h"

namespace capture::mic {

// One float sample as a 16-bit one: x * 32767, clamped, truncated; NaN is 0.
int16_t to_i16(float x);
// A block's level: the RMS of its samples (floats, or 16-bit / 32767).
float block_rms(const float* samples, size_t n);
float block_rms(const int16_t* samples, size_t n);
// The status level after one more block: 0.3 of the block's, 0.7 of before.
float smooth_level(float previous, float block_rms);

// start_audio_recording without the application handle: claims the state
// and starts the recorder thread; what it answers waits for the device.
Result<PendingStart> begin_start();
// The same, waiting here.
Result<std::string> start();

// For the end of the process: tells every recording whose thread still runs
// to stop (the state's flags are left alone) and answers how many there were.
size_t stop_all();
// Waits until each of them has finished its file, at most until `deadline`;
// answers how many have not.
size_t wait_all(std::chrono::steady_clock::time_point deadline);

namespace testing {
// A WAV size limit below the format's 4 GiB, to see what happens there.
void set_wav_limit(uint64_t bytes);
void poison_state();
}  // namespace testing

}  // namespace capture::mic
