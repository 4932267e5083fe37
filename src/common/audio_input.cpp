#include "common/audio_input.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace audio_input {

const char* format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32: return "F32";
    case SampleFormat::I16: return "I16";
    case SampleFormat::U16: return "U16";
  }
  return "?";
}

namespace {

struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  ~HwParams() { snd_pcm_hw_params_free(p); }
};

std::string config_error(int err) { return std::string("Failed to get input config: ") + snd_strerror(err); }

}  // namespace

Result<std::unique_ptr<Stream>> Stream::open_default() {
  const char* dev = std::getenv("ALSA_DEFAULT_INPUT");
  return open(dev && *dev ? dev : "default");
}

Result<std::unique_ptr<Stream>> Stream::open(const std::string& device) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, 0) < 0) return fail("No input device available");

  HwParams hw;
  int err = snd_pcm_hw_params_any(pcm, hw.p);
  auto bail = [&](int e) {
    snd_pcm_close(pcm);
    return fail(config_error(e));
  };
  if (err < 0) return bail(err);
  if ((err = snd_pcm_hw_params_set_access(pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return bail(err);

  Config config;
  if (snd_pcm_hw_params_test_format(pcm, hw.p, SND_PCM_FORMAT_FLOAT) == 0) config.format = SampleFormat::F32;
  else if (snd_pcm_hw_params_test_format(pcm, hw.p, SND_PCM_FORMAT_S16) == 0) config.format = SampleFormat::I16;
  else if (snd_pcm_hw_params_test_format(pcm, hw.p, SND_PCM_FORMAT_U16) == 0) config.format = SampleFormat::U16;
  else return bail(-EINVAL);
  snd_pcm_format_t fmt = config.format == SampleFormat::F32   ? SND_PCM_FORMAT_FLOAT
                         : config.format == SampleFormat::I16 ? SND_PCM_FORMAT_S16
                                                              : SND_PCM_FORMAT_U16;
  if ((err = snd_pcm_hw_params_set_format(pcm, hw.p, fmt)) < 0) return bail(err);

  unsigned channels = 2;
  if (snd_pcm_hw_params_test_channels(pcm, hw.p, channels) != 0) snd_pcm_hw_params_get_channels_min(hw.p, &channels);
  if ((err = snd_pcm_hw_params_set_channels(pcm, hw.p, channels)) < 0) return bail(err);
  config.channels = channels;

  unsigned rate = 48000;
  if ((err = snd_pcm_hw_params_set_rate_resample(pcm, hw.p, 0)) < 0) return bail(err);
  if ((err = snd_pcm_hw_params_set_rate_near(pcm, hw.p, &rate, nullptr)) < 0) return bail(err);
  config.rate = rate;

  // About 10 ms, as a power of two of frames: through pipewire-alsa other
  // periods (480 frames at 48 kHz) lose samples whenever the graph changes.
  snd_pcm_uframes_t period = 1;
  while (period * 2 <= rate / 100 + rate / 300) period *= 2;
  if ((err = snd_pcm_hw_params_set_period_size_near(pcm, hw.p, &period, nullptr)) < 0) return bail(err);
  snd_pcm_uframes_t buffer = period * 8;
  if ((err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw.p, &buffer)) < 0) return bail(err);
  if ((err = snd_pcm_hw_params(pcm, hw.p)) < 0) return bail(err);
  snd_pcm_hw_params_get_period_size(hw.p, &period, nullptr);

  return std::unique_ptr<Stream>(new Stream(pcm, config, period));
}

Stream::Stream(snd_pcm_t* pcm, Config config, size_t period_frames)
    : pcm_(pcm), config_(config), period_frames_(period_frames) {}

std::string Stream::name() const {
  const char* n = snd_pcm_name(pcm_);
  return n ? n : "";
}

Stream::~Stream() {
  stop();
  snd_pcm_close(pcm_);
}

Status Stream::start(DataCallback on_data, ErrorCallback on_error) {
  if (thread_.joinable()) return fail("the stream is already running");
  on_data_ = std::move(on_data);
  on_error_ = std::move(on_error);
  if (int err = snd_pcm_prepare(pcm_); err < 0) return fail(snd_strerror(err));
  if (int err = snd_pcm_start(pcm_); err < 0) return fail(snd_strerror(err));
  stop_ = false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {  // no thread to be had: an error, not an exception, for every caller
    snd_pcm_drop(pcm_);
    return fail(std::string("cannot start the capture thread: ") + e.what());
  }
  return {};
}

void Stream::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  snd_pcm_drop(pcm_);
}

void Stream::run() {
  std::vector<unsigned char> block(period_frames_ * config_.channels * config_.bytes_per_sample());
  snd_pcm_nonblock(pcm_, 1);
  while (!stop_) {
    // Wait at most 100 ms so a stop is noticed even when no data comes.
    int ready = snd_pcm_wait(pcm_, 100);
    if (ready == 0) continue;
    snd_pcm_sframes_t n = ready < 0 ? ready : snd_pcm_readi(pcm_, block.data(), period_frames_);
    if (n == -EAGAIN) continue;
    if (n < 0) {
      // Overruns are recoverable; anything else ends the capture.
      if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) == 0) {
        snd_pcm_start(pcm_);
        continue;
      }
      if (on_error_) on_error_(snd_strerror(static_cast<int>(n)));
      return;
    }
    if (n > 0 && on_data_) on_data_(block.data(), static_cast<size_t>(n));
  }
}

}  // namespace audio_input
