#pragma once
// Feeds the private desktop's virtual microphone: writes a tone as a WAV
// file and plays it to mic-in with pw-play on a thread of its own, paced like
// a real microphone. Plus the small signal checks the tests share.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"

namespace testing_support {

// A scratch directory removed with its files at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = "/tmp/tf-test.XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() { (void)child_process::run("rm", {"-rf", path_}); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Tone {
  double freq;
  double amplitude;  // peak, in [0, 1]
};

// Mono 16-bit PCM holding the sum of the tones.
inline void write_tones_wav(const std::string& path, std::vector<Tone> tones, double seconds, uint32_t rate = 48000) {
  const auto n = static_cast<uint32_t>(seconds * rate);
  std::vector<int16_t> samples(n);
  for (uint32_t i = 0; i < n; ++i) {
    double v = 0;
    for (const auto& t : tones) v += t.amplitude * std::sin(2 * std::numbers::pi * t.freq * i / rate);
    samples[i] = static_cast<int16_t>(std::lround(32767 * v));
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + n * 2);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  std::fwrite("data", 1, 4, f);
  u32(n * 2);
  std::fwrite(samples.data(), 2, n, f);
  std::fclose(f);
}

inline void write_tone_wav(const std::string& path, double freq, double amplitude, double seconds) {
  write_tones_wav(path, {{freq, amplitude}}, seconds);
}

// Plays a file into the virtual microphone until it ends (or the feed goes).
class MicFeed {
 public:
  explicit MicFeed(std::string wav) : wav_(std::move(wav)) {
    const char* sink = std::getenv("TF_MIC_SINK");
    std::string target = sink ? sink : "mic-in";
    thread_ = std::thread([this, target] {
      auto r = child_process::run("pw-play", {"--target", target, wav_});
      ok_ = r && r->exit_code == 0;
    });
  }
  ~MicFeed() { thread_.join(); }
  bool ok() const { return ok_; }

 private:
  std::string wav_;
  bool ok_ = false;
  std::thread thread_;
};

inline double rms(const std::vector<float>& x, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
  return to > from ? std::sqrt(s / static_cast<double>(to - from)) : 0;
}

// The amplitude of the component at `freq` over [from, to) (a single-bin DFT).
inline double tone_amplitude(const std::vector<float>& x, double freq, uint32_t rate, size_t from, size_t to) {
  double re = 0, im = 0;
  for (size_t i = from; i < to; ++i) {
    double w = 2 * std::numbers::pi * freq * static_cast<double>(i) / rate;
    re += x[i] * std::cos(w);
    im += x[i] * std::sin(w);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

// The amplitude at `freq` over 20 ms windows, at the given quantile of the
// windows. A gap that a busy machine leaves in the stream breaks the phase of
// the window it falls in and only lowers that window's value, so a presence
// check looks at an upper quantile and an absence check at the median.
inline double windowed_tone_amplitude(const std::vector<float>& x, double freq, uint32_t rate, size_t from,
                                      size_t to, double quantile = 0.5) {
  const size_t win = rate / 50;
  std::vector<double> amps;
  for (size_t i = from; i + win <= to; i += win) amps.push_back(tone_amplitude(x, freq, rate, i, i + win));
  if (amps.empty()) return 0;
  auto at = amps.begin() + static_cast<ptrdiff_t>(quantile * static_cast<double>(amps.size() - 1));
  std::nth_element(amps.begin(), at, amps.end());
  return *at;
}

// The longest run of samples whose 10 ms windows all carry sound.
inline std::pair<size_t, size_t> loud_span(const std::vector<float>& x, uint32_t rate, double threshold) {
  const size_t win = rate / 100;
  size_t best_from = 0, best_to = 0, from = 0;
  bool in = false;
  for (size_t i = 0; i + win <= x.size(); i += win) {
    bool loud = rms(x, i, i + win) > threshold;
    if (loud && !in) from = i, in = true;
    if (!loud && in) {
      in = false;
      if (i - from > best_to - best_from) best_from = from, best_to = i;
    }
  }
  if (in && x.size() / win * win - from > best_to - best_from) best_from = from, best_to = x.size() / win * win;
  return {best_from, best_to};
}

}  // namespace testing_support
