#pragma once
// The default microphone through ALSA ("default", which pipewire-alsa routes
// to the desktop's default source), delivering interleaved blocks on a
// capture thread of its own.
//
// ALSA has no "default configuration" of its own, so the stream picks one
// deterministically from what the device accepts:
//   format:   32-bit float, else signed 16-bit, else unsigned 16-bit
//             (each in native byte order);
//   channels: 2 when accepted, else the device's minimum;
//   rate:     48 000 Hz, or the nearest rate the device accepts;
//   period:   about 10 ms as a power of two of frames (512 at 48 kHz),
//             buffer: 8 periods.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/result.h"

typedef struct _snd_pcm snd_pcm_t;

namespace audio_input {

enum class SampleFormat { F32, I16, U16 };

// "F32", "I16", "U16"
const char* format_name(SampleFormat f);

struct Config {
  unsigned channels = 0;
  unsigned rate = 0;
  SampleFormat format = SampleFormat::F32;
  size_t bytes_per_sample() const { return format == SampleFormat::F32 ? 4 : 2; }
};

class Stream {
 public:
  // Interleaved frames in the stream's format, on the capture thread.
  using DataCallback = std::function<void(const void* data, size_t frames)>;
  // A device failure while running; the capture thread ends after it.
  using ErrorCallback = std::function<void(const std::string& error)>;

  // Opens the default device and settles its configuration. Fails with
  // "No input device available" or "Failed to get input config: {error}".
  static Result<std::unique_ptr<Stream>> open_default();
  // The device name can be changed for tests (ALSA_DEFAULT_INPUT=<pcm>).
  static Result<std::unique_ptr<Stream>> open(const std::string& device);

  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const Config& config() const { return config_; }
  // The ALSA name the device was opened by ("default").
  std::string name() const;

  // Starts capturing; fails with ALSA's text when the device will not run.
  Status start(DataCallback on_data, ErrorCallback on_error);
  // Stops and joins the capture thread (within about 100 ms). Idempotent.
  void stop();

 private:
  Stream(snd_pcm_t* pcm, Config config, size_t period_frames);
  void run();

  snd_pcm_t* pcm_;
  Config config_;
  size_t period_frames_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace audio_input
