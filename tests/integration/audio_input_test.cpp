// The default microphone in the private desktop is a paced virtual source fed
// by pw-play; these checks need that desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/audio_input.h"

namespace {

TEST(AudioInput, DefaultDeviceDeliversPacedBlocksInItsConfiguration) {
  auto stream = audio_input::Stream::open_default();
  ASSERT_TRUE(stream) << stream.error();
  const auto& cfg = (*stream)->config();
  EXPECT_EQ(cfg.channels, 2u);
  EXPECT_EQ(cfg.rate, 48000u);
  EXPECT_EQ(cfg.format, audio_input::SampleFormat::F32);

  std::mutex m;
  size_t frames = 0;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE((*stream)->start([&](const void*, size_t n) { std::lock_guard l(m); frames += n; },
                               [](const std::string& e) { ADD_FAILURE() << e; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  (*stream)->stop();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Paced like a real device: about as many frames as wall-clock time allows.
  EXPECT_GT(frames, cfg.rate * secs * 0.25);  // generous: a loaded machine starves the thread
  EXPECT_LT(frames, cfg.rate * secs * 1.5);
}

TEST(AudioInput, MissingDeviceIsReported) {
  auto stream = audio_input::Stream::open("no-such-pcm-device");
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "No input device available");
}

}  // namespace
