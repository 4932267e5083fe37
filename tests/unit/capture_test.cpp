// The recorders' sample arithmetic and their poisoned state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "capture/commands.h"
#include "capture/mic_recorder.h"
#include "capture/system_audio.h"
#include "common/guarded.h"

namespace {

namespace fs = std::filesystem;

// ---- microphone arithmetic -------------------------------------------------------

TEST(MicSamples, FloatsBecomeTruncatedClampedIntegers) {
  const std::pair<float, int16_t> cases[] = {
      {0.5f, 16383}, {-0.5f, -16383}, {1.0f, 32767},   {-1.0f, -32767},  {2.0f, 32767},
      {-2.0f, -32768}, {0.99999f, 32766}, {0.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (auto [in, out] : cases) EXPECT_EQ(capture::mic::to_i16(in), out) << in;
}

TEST(MicSamples, LevelIsASmoothedBlockRms) {
  std::vector<float> half(480, 0.5f);
  float level = 0;
  const float expected[] = {0.15f, 0.255f, 0.3285f, 0.37995f};
  for (float e : expected) {
    level = capture::mic::smooth_level(level, capture::mic::block_rms(half.data(), half.size()));
    EXPECT_NEAR(level, e, 1e-5);
  }
  std::vector<int16_t> top(480, 32767), bottom(480, -32768);
  EXPECT_NEAR(capture::mic::smooth_level(0, capture::mic::block_rms(top.data(), top.size())), 0.3f, 1e-6);
  EXPECT_NEAR(capture::mic::smooth_level(0, capture::mic::block_rms(bottom.data(), bottom.size())), 0.3000092f, 1e-6);
  // An empty block has level 0: the smoothed level decays.
  EXPECT_FLOAT_EQ(capture::mic::smooth_level(0.5f, capture::mic::block_rms(half.data(), 0)), 0.35f);
}

// ---- system-audio arithmetic ------------------------------------------------------

TEST(SystemAudioSamples, ClampedToUnitRangeThenScaled) {
  const std::pair<float, int16_t> cases[] = {
      {1.5f, 32767}, {1.0f, 32767}, {-1.0f, -32767}, {-7.0f, -32767}, {0.5f, 16383}, {0.25f, 8191},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (auto [in, out] : cases) EXPECT_EQ(capture::system_audio::to_i16(in), out) << in;
}

std::vector<uint8_t> f32le(const std::vector<float>& v) {
  std::vector<uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

TEST(SystemAudioSamples, FramesKeepTheFirstTwoChannelsOrPadWithSilence) {
  // Six channels: 0 and 1 of each frame are kept.
  auto six = f32le({0.5f, -0.5f, 0.9f, 0.9f, 0.9f, 0.9f, 0.25f, -0.25f, 0.9f, 0.9f, 0.9f, 0.9f});
  int16_t out[4];
  double sumsq = 0;
  uint64_t count = 0;
  capture::system_audio::convert_frames(six.data(), 2, 6, 2, out, sumsq, count);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{16383, -16383, 8191, -8191}));
  EXPECT_EQ(count, 4u);
  EXPECT_DOUBLE_EQ(sumsq, 0.25 + 0.25 + 0.0625 + 0.0625);

  // Mono read into a stereo file (after a renegotiation): the second
  // channel is silence and does not count towards the level.
  auto mono = f32le({1.0f, -1.0f});
  sumsq = 0, count = 0;
  capture::system_audio::convert_frames(mono.data(), 2, 1, 2, out, sumsq, count);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{32767, 0, -32767, 0}));
  EXPECT_EQ(count, 2u);
}

TEST(SystemAudioSamples, ChunkOffsetsAreHonouredWithinTheMappedMemory) {
  struct Case {
    uint32_t offset, size, maxsize, channels, want_offset;
    size_t want_frames;
  };
  const Case cases[] = {
      {0, 4096, 4096, 2, 0, 512},    // the usual buffer
      {64, 1024, 4096, 2, 64, 128},  // data after an offset
      {4000, 1024, 4096, 2, 4000, 12},  // size cut to what is mapped
      {5000, 1024, 4096, 2, 4096, 0},   // offset beyond the mapping
      {0, 4 * 6 * 3 + 20, 4096, 6, 0, 3},  // a torn last frame is left out
      {0, 12, 4096, 6, 0, 0},            // less than one frame
      {0, 4096, 4096, 0, 0, 0},          // no format yet
  };
  for (const auto& c : cases) {
    auto r = capture::system_audio::chunk_frames(c.offset, c.size, c.maxsize, c.channels);
    EXPECT_EQ(r.offset, c.want_offset) << c.offset << "+" << c.size;
    EXPECT_EQ(r.frames, c.want_frames) << c.offset << "+" << c.size;
  }
}

TEST(SystemAudioSamples, LevelCounterRisesAndDecaysInIntegerSteps) {
  // A constant amplitude of 0.5: 1000 x RMS = 500.
  uint64_t level = 0;
  const uint64_t rising[] = {150, 255, 328, 379, 415};
  for (uint64_t e : rising) EXPECT_EQ(level = capture::system_audio::next_level(level, 0.25 * 10, 10), e);
  for (int i = 0; i < 100; ++i) level = capture::system_audio::next_level(level, 0.25 * 10, 10);
  EXPECT_EQ(level, 497u);
  const uint64_t falling[] = {347, 242, 169};
  for (uint64_t e : falling) EXPECT_EQ(level = capture::system_audio::next_level(level, 0, 10), e);
  int steps = 3;
  while (level > 0) level = capture::system_audio::next_level(level, 0, 10), ++steps;
  EXPECT_EQ(steps, 16);
  // No samples: unchanged. NaN counts as 0.
  EXPECT_EQ(capture::system_audio::next_level(42, 0, 0), 42u);
  EXPECT_EQ(capture::system_audio::next_level(0, std::nan(""), 4), 0u);
}

// ---- poisoned state -----------------------------------------------------------------

TEST(Recorders, PoisonedMicrophoneStateIsReported) {
  capture::mic::testing::poison_state();
  EXPECT_EQ(capture::get_recording_status().error(), kPoisonedLock);
  EXPECT_EQ(capture::mic::start().error(), kPoisonedLock);
  EXPECT_EQ(capture::toggle_pause_recording().error(), kPoisonedLock);
  EXPECT_EQ(capture::stop_audio_recording().error(), kPoisonedLock);
}

TEST(Recorders, PoisonedSystemAudioStateIsReported) {
  capture::system_audio::testing::poison_state();
  EXPECT_EQ(capture::get_system_audio_status().error(), kPoisonedLock);
  EXPECT_EQ(capture::stop_system_audio_recording().error(), kPoisonedLock);
}

}  // namespace
