#include "dictate/audio_blocks.h"

#include <algorithm>
#include <cmath>

namespace dictate::audio {

std::vector<float> i16_to_f32(std::span<const int16_t> in) {
  std::vector<float> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
  return out;
}

std::vector<float> u16_to_f32(std::span<const uint16_t> in) {
  std::vector<float> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = (static_cast<float>(in[i]) - 32768.0f) / 32768.0f;
  return out;
}

MonoBlock downmix_to_mono_f32(std::span<const float> interleaved, unsigned channels) {
  MonoBlock out;
  if (channels > 1 && !interleaved.empty()) {
    size_t frames = interleaved.size() / channels;
    if (frames == 0) return out;
    out.samples.resize(frames);
    float sum_sq = 0;
    for (size_t f = 0; f < frames; ++f) {
      float s = 0;
      for (unsigned c = 0; c < channels; ++c) s += interleaved[f * channels + c];
      s /= static_cast<float>(channels);
      out.samples[f] = s;
      sum_sq += s * s;
    }
    out.rms = std::sqrt(sum_sq / static_cast<float>(frames));
    return out;
  }
  out.samples.assign(interleaved.begin(), interleaved.end());
  if (!out.samples.empty()) {
    float sum_sq = 0;
    for (float s : out.samples) sum_sq += s * s;
    out.rms = std::sqrt(sum_sq / static_cast<float>(out.samples.size()));
  }
  return out;
}

void push_mono(Guarded<CaptureInner>& capture, std::vector<float> mono, size_t max_samples, float rms) {
  auto lock = capture.lock();
  if (!lock) return;
  CaptureInner& c = **lock;
  if (!c.active) return;
  c.level = rms * 0.3f + c.level * 0.7f;
  if (c.stream_sender) {
    (*c.stream_sender)(c.sample_rate, std::move(mono));
    return;
  }
  if (c.buffer.size() >= max_samples) return;
  size_t take = std::min(max_samples - c.buffer.size(), mono.size());
  c.buffer.insert(c.buffer.end(), mono.begin(), mono.begin() + static_cast<ptrdiff_t>(take));
}

uint64_t elapsed_ms_capped(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  if (now <= start) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  return std::min<uint64_t>(static_cast<uint64_t>(ms), kMaxDurationMs);
}

}  // namespace dictate::audio
