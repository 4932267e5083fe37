// Dictation capture from the private desktop's virtual microphone (ALSA's
// default routed to PipeWire), fed with tones through pw-play.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "dictate/audio.h"
#include "dictate/commands.h"
#include "mic_feed.h"

namespace {

namespace audio = dictate::audio;
using namespace std::chrono_literals;
using testing_support::MicFeed;
using testing_support::ScratchDir;

struct DictationCapture : ::testing::Test {
  void TearDown() override {
    (void)audio::set_streaming_sender(std::nullopt);
    (void)audio::cancel();
    audio::set_buffer_seconds_for_test(0);
    unsetenv("ALSA_DEFAULT_INPUT");
  }
};

// Plays a 2 s tone into the microphone until the running capture's level
// shows it, so blocks surely arrived (a loaded machine can take a while to
// deliver the first).
void play_tone_until_heard() {
  ScratchDir dir;
  const std::string wav = dir.file("tone.wav");
  testing_support::write_tone_wav(wav, 1000, 0.5, 2);
  MicFeed feed(wav);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (dictate::dictate_current_rms() < 0.05f && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(dictate::dictate_current_rms(), 0.05f) << "no audio within 10 s";
}

TEST_F(DictationCapture, LevelFollowsTheToneTimeCountsAndStopGivesTheToneAt16kHz) {
  ScratchDir dir;
  const std::string wav = dir.file("tone.wav");
  testing_support::write_tone_wav(wav, 1000, 0.5, 1.5);  // RMS 0.354

  auto before_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(audio::start());
  auto t0 = std::chrono::steady_clock::now();
  std::vector<float> levels;
  {
    MicFeed feed(wav);
    std::this_thread::sleep_for(600ms);
    // The smoothed level settles within a few 10 ms blocks; a loaded machine
    // may drop a block now and then, so take the median of several looks.
    for (int i = 0; i < 9; ++i, std::this_thread::sleep_for(50ms)) levels.push_back(dictate::dictate_current_rms());
    uint64_t ms = dictate::dictate_current_duration_ms();
    auto now = std::chrono::steady_clock::now();
    EXPECT_LE(ms, std::chrono::duration_cast<std::chrono::milliseconds>(now - before_start).count());
    EXPECT_GE(ms, std::chrono::duration_cast<std::chrono::milliseconds>(now - t0).count());
  }
  std::nth_element(levels.begin(), levels.begin() + 4, levels.end());
  EXPECT_NEAR(levels[4], 0.354, 0.354 * 0.05);

  auto recording = audio::stop_and_drain();
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before_start).count();
  ASSERT_TRUE(recording) << recording.error();
  // The virtual microphone keeps real time only roughly on a busy machine.
  EXPECT_LT(static_cast<double>(recording->size()), seconds * 16000);
  EXPECT_GT(static_cast<double>(recording->size()), seconds * 16000 * 0.5);
  auto [from, to] = testing_support::loud_span(*recording, 16000, 0.1);
  ASSERT_GT(to - from, 8000u) << "the tone did not arrive for half a second";
  EXPECT_NEAR(testing_support::windowed_tone_amplitude(*recording, 1000, 16000, from + 800, to - 800, 0.9), 0.5, 0.05);
  EXPECT_LT(testing_support::windowed_tone_amplitude(*recording, 1300, 16000, from + 800, to - 800), 0.05);
  EXPECT_NEAR(testing_support::rms(*recording, from + 800, to - 800), 0.354, 0.035);

  EXPECT_EQ(dictate::dictate_current_rms(), 0.0f);
  EXPECT_EQ(dictate::dictate_current_duration_ms(), 0u);
}

TEST_F(DictationCapture, OneCaptureAtATime) {
  ASSERT_TRUE(audio::start());
  auto second = audio::start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Audio capture already running");
  std::this_thread::sleep_for(100ms);
  EXPECT_GT(dictate::dictate_current_duration_ms(), 50u);
  ASSERT_TRUE(audio::cancel());
  EXPECT_EQ(dictate::dictate_current_rms(), 0.0f);
  EXPECT_EQ(dictate::dictate_current_duration_ms(), 0u);
  // Cancelled means nothing is left to drain, and a new capture may start.
  auto drained = audio::stop_and_drain();
  ASSERT_TRUE(drained);
  EXPECT_TRUE(drained->empty());
  ASSERT_TRUE(audio::start());
}

TEST_F(DictationCapture, NothingRunningIsNoError) {
  EXPECT_TRUE(audio::cancel());
  auto drained = audio::stop_and_drain();
  ASSERT_TRUE(drained);
  EXPECT_TRUE(drained->empty());
}

TEST_F(DictationCapture, BufferStopsAtItsCapWhileTimeGoesOn) {
  audio::set_buffer_seconds_for_test(1);
  ASSERT_TRUE(audio::start());
  std::this_thread::sleep_for(1500ms);
  EXPECT_GE(audio::current_duration_ms(), 1400u);
  auto recording = audio::stop_and_drain();
  ASSERT_TRUE(recording);
  // Exactly one second at 48 kHz was kept, which resamples to this many.
  EXPECT_EQ(recording->size(), 15956u);
}

TEST_F(DictationCapture, MissingDeviceIsReportedAndLeavesTheCaptureIdle) {
  setenv("ALSA_DEFAULT_INPUT", "no-such-pcm-device", 1);
  auto r = audio::start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No input device available");
  EXPECT_EQ(audio::current_duration_ms(), 0u);
  unsetenv("ALSA_DEFAULT_INPUT");
  EXPECT_TRUE(audio::start());
}

TEST_F(DictationCapture, AnInstalledSenderTakesEveryBlockUntilRemoved) {
  std::mutex m;
  size_t samples = 0, blocks = 0;
  uint32_t rate = 0;
  ASSERT_TRUE(audio::set_streaming_sender([&](uint32_t r, std::vector<float> block) {
    std::lock_guard l(m);
    rate = r, samples += block.size(), ++blocks;
  }));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(audio::start());
  // A loaded machine may starve the capture for a while: wait for the blocks
  // rather than for a fixed time.
  auto got_blocks = [&] {
    std::lock_guard l(m);
    return blocks > 10;
  };
  for (auto deadline = t0 + 10s; !got_blocks() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  {
    std::lock_guard l(m);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(rate, 48000u);
    EXPECT_GT(blocks, 10u);
    // Every sample came through the sender, and no more than real time gave.
    EXPECT_LE(static_cast<double>(samples), seconds * 48000 * 1.1 + 4800);
  }
  // With the sender in place nothing was buffered.
  auto drained = audio::stop_and_drain();
  ASSERT_TRUE(drained);
  EXPECT_TRUE(drained->empty());

  // It stays across captures: the next capture's blocks reach it too.
  size_t before;
  {
    std::lock_guard l(m);
    before = samples;
  }
  ASSERT_TRUE(audio::start());
  auto sender_got_more = [&] {
    std::lock_guard l(m);
    return samples > before;
  };
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !sender_got_more() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(sender_got_more()) << "the second capture gave the sender nothing within 10 s";

  // Once removed, blocks are buffered again: a tone played only after the
  // removal shows in the level, so blocks surely came since.
  ASSERT_TRUE(audio::set_streaming_sender(std::nullopt));
  {
    std::lock_guard l(m);
    before = samples;
  }
  ASSERT_NO_FATAL_FAILURE(play_tone_until_heard());
  auto recording = audio::stop_and_drain();
  ASSERT_TRUE(recording);
  EXPECT_FALSE(recording->empty());
  std::lock_guard l(m);
  EXPECT_EQ(samples, before);
}

TEST_F(DictationCapture, CancelDropsTheSender) {
  std::atomic<int> calls = 0;
  ASSERT_TRUE(audio::set_streaming_sender([&](uint32_t, std::vector<float>) { ++calls; }));
  ASSERT_TRUE(audio::cancel());
  ASSERT_TRUE(audio::start());
  ASSERT_NO_FATAL_FAILURE(play_tone_until_heard());
  auto recording = audio::stop_and_drain();
  ASSERT_TRUE(recording);
  EXPECT_FALSE(recording->empty());
  EXPECT_EQ(calls, 0);
}

}  // namespace
