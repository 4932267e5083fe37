#include "dictate/audio.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "common/audio_input.h"
#include "dictate/commands.h"
#include "dictate/sinc_resampler.h"

namespace dictate::audio {

namespace {

constexpr uint32_t kTargetRate = 16000;
constexpr uint32_t kReserveSeconds = 30;

struct DictateAudioState {
  // The running stream's data callback holds a second reference.
  std::shared_ptr<Guarded<CaptureInner>> capture = std::make_shared<Guarded<CaptureInner>>();
  Guarded<std::unique_ptr<audio_input::Stream>> holder;
};

// Never destroyed: a capture thread may still be finishing at exit.
DictateAudioState& audio_state() {
  static auto* state = new DictateAudioState;
  return *state;
}

std::atomic<uint32_t> buffer_seconds_for_test{0};

void reset_to_idle(CaptureInner& c) {
  c.active = false;
  c.started_at.reset();
}

audio_input::Stream::DataCallback data_callback(std::shared_ptr<Guarded<CaptureInner>> capture,
                                                const audio_input::Config& config, size_t max_samples) {
  return [capture = std::move(capture), config, max_samples](const void* data, size_t frames) {
    const size_t n = frames * config.channels;
    try {
      MonoBlock mono;
      switch (config.format) {
        case audio_input::SampleFormat::F32:
          mono = downmix_to_mono_f32({static_cast<const float*>(data), n}, config.channels);
          break;
        case audio_input::SampleFormat::I16: {
          auto f = i16_to_f32({static_cast<const int16_t*>(data), n});
          mono = downmix_to_mono_f32(f, config.channels);
          break;
        }
        case audio_input::SampleFormat::U16: {
          auto f = u16_to_f32({static_cast<const uint16_t*>(data), n});
          mono = downmix_to_mono_f32(f, config.channels);
          break;
        }
      }
      push_mono(*capture, std::move(mono.samples), max_samples, mono.rms);
    } catch (...) {
      // Out of memory inside the lock poisons it; the block is lost either way.
    }
  };
}

}  // namespace

Status start() {
  auto& st = audio_state();
  {
    auto c = st.capture->lock();
    if (!c) return fail(kPoisonedLock);
    if ((*c)->active) return fail("Audio capture already running");
  }

  auto opened = audio_input::Stream::open_default();
  if (!opened) return fail(opened.error());
  std::unique_ptr<audio_input::Stream> stream = std::move(*opened);
  const audio_input::Config config = stream->config();

  uint32_t seconds = buffer_seconds_for_test.load();
  if (seconds == 0) seconds = kMaxSeconds;
  const size_t max_samples = static_cast<size_t>(config.rate) * seconds;
  {
    auto c = st.capture->lock();
    if (!c) return fail(kPoisonedLock);
    CaptureInner& inner = **c;
    inner.buffer.clear();
    inner.level = 0;
    reset_to_idle(inner);
    std::vector<float> fresh;
    fresh.reserve(static_cast<size_t>(config.rate) * config.channels * kReserveSeconds);
    inner.buffer = std::move(fresh);
    inner.sample_rate = config.rate;
    inner.active = true;
    inner.started_at = std::chrono::steady_clock::now();
  }
  auto disarm = [&st] {
    if (auto c = st.capture->lock()) reset_to_idle(**c);
  };

  auto on_error = [](const std::string& error) {
    std::fprintf(stderr, "[dictate/audio] input stream error: %s\n", error.c_str());
  };
  if (auto started = stream->start(data_callback(st.capture, config, max_samples), on_error); !started) {
    stream.reset();
    disarm();
    return fail("Failed to start audio stream: " + started.error());
  }

  {
    auto h = st.holder.lock();
    if (!h) {
      stream.reset();
      disarm();
      return fail(kPoisonedLock);
    }
    // Two overlapping starts can both get here; the later stream wins.
    std::swap(**h, stream);
  }
  stream.reset();

  std::fprintf(stderr, "[dictate/audio] capture started — %u Hz, %u ch, %s\n", config.rate, config.channels,
               audio_input::format_name(config.format));
  return {};
}

static Status release_stream() {
  std::unique_ptr<audio_input::Stream> old;
  {
    auto h = audio_state().holder.lock();
    if (!h) return fail(kPoisonedLock);
    old = std::move(**h);
    // Released under the lock: a start that follows finds no stream left over.
    old.reset();
  }
  return {};
}

Result<std::vector<float>> stop_and_drain() {
  if (auto released = release_stream(); !released) return fail(released.error());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  std::vector<float> recording;
  uint32_t rate = 0;
  {
    auto c = audio_state().capture->lock();
    if (!c) return fail(kPoisonedLock);
    CaptureInner& inner = **c;
    if (!inner.active) return std::vector<float>{};
    inner.active = false;
    recording = std::exchange(inner.buffer, {});
    rate = inner.sample_rate;
    inner.level = 0;
    inner.started_at.reset();
  }
  if (recording.empty() || rate == 0) return std::vector<float>{};
  if (rate == kTargetRate) return recording;
  auto resampled = SincResampler::resample_whole(recording, rate, kTargetRate);
  if (!resampled) return fail("Resampling failed: " + resampled.error());
  return std::move(*resampled);
}

Status cancel() {
  if (auto released = release_stream(); !released) return fail(released.error());
  std::optional<StreamSender> dropped;
  {
    auto c = audio_state().capture->lock();
    if (!c) return fail(kPoisonedLock);
    CaptureInner& inner = **c;
    inner.buffer.clear();
    inner.level = 0;
    reset_to_idle(inner);
    dropped = std::exchange(inner.stream_sender, std::nullopt);
  }
  return {};
}

float current_rms() {
  auto c = audio_state().capture->lock();
  return c ? (*c)->level : 0.0f;
}

uint64_t current_duration_ms() {
  auto c = audio_state().capture->lock();
  if (!c || !(*c)->started_at) return 0;
  return elapsed_ms_capped(*(*c)->started_at, std::chrono::steady_clock::now());
}

Status set_streaming_sender(std::optional<StreamSender> sender) {
  auto c = audio_state().capture->lock();
  if (!c) return fail(kPoisonedLock);
  std::swap((*c)->stream_sender, sender);
  return {};
}

void set_buffer_seconds_for_test(uint32_t seconds) { buffer_seconds_for_test = seconds; }

}  // namespace dictate::audio

namespace dictate {

float dictate_current_rms() { return audio::current_rms(); }
uint64_t dictate_current_duration_ms() { return audio::current_duration_ms(); }

}  // namespace dictate
