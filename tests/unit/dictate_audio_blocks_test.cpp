// The dictation capture's per-block steps, without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dictate/audio_blocks.h"

namespace {

using namespace dictate::audio;

TEST(CaptureBlocks, IntegerSamplesScaleIntoMinusOneToOne) {
  EXPECT_EQ(i16_to_f32(std::vector<int16_t>{-32768, 0, 16384, 32767}),
            (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
  EXPECT_EQ(u16_to_f32(std::vector<uint16_t>{0, 32768, 49152, 65535}),
            (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
  EXPECT_TRUE(i16_to_f32({}).empty());
}

TEST(CaptureBlocks, DownmixAveragesWholeFramesAndMeasuresRms) {
  struct Case {
    std::vector<float> in;
    unsigned channels;
    std::vector<float> mono;
    float rms;
  } cases[] = {
      {{0.5f, -0.5f, 1.0f, 0.0f}, 2, {0.0f, 0.5f}, std::sqrt(0.125f)},
      {{0.5f, 0.5f, 0.25f}, 2, {0.5f}, 0.5f},  // the odd sample is dropped
      {{0.3f}, 2, {}, 0.0f},                   // shorter than one frame
      {{}, 2, {}, 0.0f},
      {{0.6f, 0.0f, 0.0f, 0.3f, 0.3f, 0.3f}, 3, {0.2f, 0.3f}, std::sqrt((0.04f + 0.09f) / 2)},
      {{3.0f, -4.0f}, 1, {3.0f, -4.0f}, std::sqrt(12.5f)},  // floats are not clamped
  };
  for (const auto& c : cases) {
    auto out = downmix_to_mono_f32(c.in, c.channels);
    ASSERT_EQ(out.samples.size(), c.mono.size());
    for (size_t i = 0; i < c.mono.size(); ++i) EXPECT_FLOAT_EQ(out.samples[i], c.mono[i]);
    EXPECT_FLOAT_EQ(out.rms, c.rms);
  }
}

struct Armed : ::testing::Test {
  Guarded<CaptureInner> capture;
  void SetUp() override {
    auto c = capture.lock();
    (*c)->active = true;
    (*c)->sample_rate = 48000;
  }
  CaptureInner snapshot() {
    auto c = capture.lock();
    return **c;
  }
};

TEST_F(Armed, LevelIsSmoothedAndTheBufferCapped) {
  push_mono(capture, std::vector<float>(6, 0.1f), 10, 1.0f);
  EXPECT_FLOAT_EQ(snapshot().level, 0.3f);
  push_mono(capture, std::vector<float>(6, 0.2f), 10, 1.0f);  // crosses the cap: cut
  EXPECT_FLOAT_EQ(snapshot().level, 0.51f);
  auto s = snapshot();
  ASSERT_EQ(s.buffer.size(), 10u);
  EXPECT_EQ(s.buffer[5], 0.1f);
  EXPECT_EQ(s.buffer[6], 0.2f);
  push_mono(capture, std::vector<float>(4, 0.9f), 10, 0.0f);  // full: dropped, level still follows
  s = snapshot();
  EXPECT_EQ(s.buffer.size(), 10u);
  EXPECT_FLOAT_EQ(s.level, 0.357f);
  push_mono(capture, {}, 10, 0.0f);  // an empty block lowers the level to 0.7 of itself
  EXPECT_FLOAT_EQ(snapshot().level, 0.357f * 0.7f);
}

TEST_F(Armed, ASenderTakesTheBlocksInsteadOfTheBuffer) {
  std::vector<std::pair<uint32_t, size_t>> sent;
  (*capture.lock())->stream_sender = [&](uint32_t rate, std::vector<float> block) {
    sent.emplace_back(rate, block.size());
  };
  push_mono(capture, std::vector<float>(480, 0.1f), 1000, 0.1f);
  push_mono(capture, std::vector<float>(7, 0.1f), 1000, 0.1f);
  EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, size_t>>{{48000, 480}, {48000, 7}}));
  EXPECT_TRUE(snapshot().buffer.empty());
  (*capture.lock())->stream_sender.reset();
  push_mono(capture, std::vector<float>(5, 0.1f), 1000, 0.1f);
  EXPECT_EQ(snapshot().buffer.size(), 5u);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Armed, IdleOrPoisonedRecordDropsTheBlock) {
  (*capture.lock())->active = false;
  push_mono(capture, std::vector<float>(5, 0.5f), 100, 0.5f);
  EXPECT_TRUE(snapshot().buffer.empty());
  EXPECT_EQ(snapshot().level, 0.0f);

  (*capture.lock())->active = true;
  capture.poison_for_test();
  EXPECT_NO_THROW(push_mono(capture, std::vector<float>(5, 0.5f), 100, 0.5f));
  EXPECT_FALSE(capture.lock());
}

TEST(CaptureBlocks, ElapsedTimeIsWholeMillisecondsCappedAtFiveMinutes) {
  using namespace std::chrono;
  auto t0 = steady_clock::now();
  EXPECT_EQ(elapsed_ms_capped(t0, t0), 0u);
  EXPECT_EQ(elapsed_ms_capped(t0, t0 + microseconds(1999)), 1u);
  EXPECT_EQ(elapsed_ms_capped(t0, t0 + seconds(299) + milliseconds(999)), 299999u);
  EXPECT_EQ(elapsed_ms_capped(t0, t0 + seconds(300)), 300000u);
  EXPECT_EQ(elapsed_ms_capped(t0, t0 + hours(2)), 300000u);
  EXPECT_EQ(elapsed_ms_capped(t0 + seconds(1), t0), 0u);
}

}  // namespace
