#pragma once
// Reads back a 16-bit PCM WAV file as the recorders write it, checking that
// its sizes agree with the file, for the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testing_support {

struct WavFile {
  std::vector<uint8_t> bytes;
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t byte_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
  uint32_t riff_size = 0;
  uint32_t data_size = 0;
  size_t data_offset = 0;
  std::vector<int16_t> samples;

  size_t frames() const { return channels ? samples.size() / channels : 0; }
  double seconds() const { return sample_rate ? double(frames()) / sample_rate : 0; }
};

inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Fails the test (non-fatally) where the file is not a consistent WAV file.
inline WavFile read_wav(const std::filesystem::path& path) {
  WavFile w;
  w.bytes = read_bytes(path);
  const auto& b = w.bytes;
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) {
    ADD_FAILURE() << path << " is not a RIFF WAVE file (" << b.size() << " bytes)";
    return w;
  }
  w.riff_size = le32(&b[4]);
  EXPECT_EQ(w.riff_size, b.size() - 8) << "RIFF size of " << path;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    uint32_t size = le32(&b[at + 4]);
    if (!std::memcmp(&b[at], "fmt ", 4)) {
      w.format_tag = le16(&b[at + 8]);
      w.channels = le16(&b[at + 10]);
      w.sample_rate = le32(&b[at + 12]);
      w.byte_rate = le32(&b[at + 16]);
      w.block_align = le16(&b[at + 20]);
      w.bits = le16(&b[at + 22]);
    } else if (!std::memcmp(&b[at], "data", 4)) {
      w.data_size = size;
      w.data_offset = at + 8;
      EXPECT_EQ(size, b.size() - w.data_offset) << "data size of " << path;
      size_t n = std::min<size_t>(size, b.size() - w.data_offset) / 2;
      w.samples.resize(n);
      if (n) std::memcpy(w.samples.data(), &b[w.data_offset], n * 2);
      break;
    }
    at += 8 + size;
  }
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.block_align, w.channels * 2);
  EXPECT_EQ(w.byte_rate, w.sample_rate * w.channels * 2);
  if (w.channels) {
    EXPECT_EQ(w.samples.size() % w.channels, 0u) << "torn frame in " << path;
  }
  return w;
}

// RMS of one channel over frames [from, to), in full-scale units.
inline double rms(const WavFile& w, size_t channel, size_t from, size_t to) {
  double sum = 0;
  to = std::min(to, w.frames());
  if (to <= from) return 0;
  for (size_t f = from; f < to; ++f) {
    double v = w.samples[f * w.channels + channel] / 32768.0;
    sum += v * v;
  }
  return std::sqrt(sum / double(to - from));
}

// The first and last frame whose channel-0 magnitude passes `threshold`.
inline std::pair<size_t, size_t> loud_span(const WavFile& w, double threshold) {
  size_t first = w.frames(), last = 0;
  for (size_t f = 0; f < w.frames(); ++f) {
    if (std::abs(w.samples[f * w.channels] / 32768.0) > threshold) {
      first = std::min(first, f);
      last = f;
    }
  }
  return {first, last};
}

}  // namespace testing_support
