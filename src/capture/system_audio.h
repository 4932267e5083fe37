#pragma once
// The system-audio recorder: the monitor of the default output, captured
// through PipeWire into a 16-bit WAV file of at most two channels. The
// command bodies are in commands.h; this is what they are built from.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/commands.h"
#include "common/result.h"

namespace capture::system_audio {

// start_system_audio_recording without the application handle: claims the
// record and starts the capture; what it answers waits for the stream.
Result<PendingStart> begin_start();
// The same, waiting here.
Result<std::string> start();

// One captured sample as a 16-bit one: clamped to [-1, 1], times 32767,
// truncated; NaN is 0 (so -1.0 gives -32767, never -32768).
int16_t to_i16(float s);

// Where a buffer's whole frames of 32-bit samples lie: the chunk's offset
// and size, kept within the mapped size; a torn last frame is left out.
struct ChunkFrames {
  uint32_t offset = 0;
  size_t frames = 0;
};
ChunkFrames chunk_frames(uint32_t offset, uint32_t size, uint32_t maxsize, uint32_t channels);

// Converts `frames` interleaved frames of `in_channels` little-endian 32-bit
// floats at `bytes` into `out`, `out_channels` samples a frame: the first
// channels are kept, missing ones are silence. Adds the squares of the
// samples kept to `sumsq` and their number to `count`.
void convert_frames(const uint8_t* bytes, size_t frames, uint32_t in_channels, uint16_t out_channels, int16_t* out,
                    double& sumsq, uint64_t& count);

// The level counter (1000 x RMS) after one more buffer: 0.3 of the buffer's,
// 0.7 of before, in integers.
uint64_t next_level(uint64_t previous, double sumsq, uint64_t count);

// One capture: its own thread running a PipeWire main loop with one capture
// stream on the monitor of the default output.
class Capture {
 public:
  struct Control;

  // Starts the capture's thread, which connects and starts the stream on
  // its own; when_running() tells when it runs.
  static Result<std::shared_ptr<Capture>> launch(const std::filesystem::path& path,
                                                 std::shared_ptr<std::atomic<uint64_t>> level, uint64_t wav_limit = 0);
  // Calls `then` once the stream runs and the file exists (success), or with
  // why it does not (no daemon, no stream, no format, the start gave up), or
  // with the time limit's text after `timeout`. Holds no thread meanwhile.
  void when_running(std::chrono::milliseconds timeout, Then<void> then) const;
  // The start gives up on a capture that did not run: the capture is told
  // to stop, leaves no file, and `why` is what waits for it answer.
  void give_up(const std::string& why);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Ends the loop; `then` gets the thread's result once the file is
  // finished and the thread has ended, or a failure after `timeout`.
  void stop(std::chrono::milliseconds timeout, Then<void> then);
  // When the capture was launched: no sample precedes it.
  std::chrono::steady_clock::time_point launched() const;
  // For the end of the process: tells every capture whose thread still runs
  // to stop (the recorder's record is left alone); answers how many there were.
  static size_t stop_all();
  // Waits until each of them has finished its file, at most until
  // `deadline`; answers how many have not.
  static size_t wait_all(std::chrono::steady_clock::time_point deadline);

  // Seconds into the capture at which the WAV size limit was reached.
  std::optional<double> limit_reached_at() const;

  explicit Capture(std::shared_ptr<Control> control);

 private:
  std::shared_ptr<Control> control_;
};

namespace testing {
// A WAV size limit below the format's 4 GiB, to see what happens there.
void set_wav_limit(uint64_t bytes);
// The next capture writes its file at `path` instead (to see a file that
// cannot be made); its own reserved file stays empty.
void redirect_next_file(const std::filesystem::path& path);
void poison_state();
}  // namespace testing

}  // namespace capture::system_audio
