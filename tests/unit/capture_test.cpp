// The recorders' sample arithmetic, what upload and delete accept, and the
// upload itself against the loopback fake's object storage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "../integration/fake_service.h"
#include "capture/commands.h"
#include "capture/local_files.h"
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

// ---- what upload and delete accept --------------------------------------------------

TEST(UploadUrls, HttpsAnywherePlainHttpOnlyToLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://storage.example.com/bucket/key?X-Amz-Signature=abc", true},
      {"HTTPS://storage.example.com/k", true},
      {"http://127.0.0.1:8080/storage/k?sig=1", true},
      {"http://127.9.0.1/storage/k", true},
      {"http://localhost:9000/k", true},
      {"http://[::1]:9000/k", true},
      {"http://storage.example.com/k", false},
      {"http://127.0.0.1@evil.example/k", false},
      {"http://127.0.0.1.evil.example/k", false},
      {"http://localhost.evil.example/k", false},
      {"http://evil.example#@127.0.0.1/", false},
      {"http://127.0.0.1\\@evil.example/", false},
      {"http://127.0.0.1:80x/", false},
      {"http://128.0.0.1/", false},
      {"ftp://127.0.0.1/k", false},
      {"file:///etc/passwd", false},
      {"-https://storage.example.com/k", false},
      {"--config=/etc/passwd", false},
      {"https://", false},
      {"https://storage.example.com/a b", false},
      {"https://storage.example.com/a\r\nX: y", false},
  };
  for (auto [url, ok] : cases) EXPECT_EQ(bool(capture::local_files::check_upload_url(url)), ok) << url;
}

TEST(LocalFiles, InsideMeansStrictlyBelow) {
  using capture::local_files::inside;
  EXPECT_TRUE(inside("/d/app", "/d/app/f.wav"));
  EXPECT_TRUE(inside("/d/app", "/d/app/sub/f.wav"));
  EXPECT_FALSE(inside("/d/app", "/d/app"));
  EXPECT_FALSE(inside("/d/app", "/d/app2/f.wav"));
  EXPECT_FALSE(inside("/d/app", "/d/f.wav"));
}

// A private data directory (XDG_DATA_HOME) with a file in it and one outside.
class DataDir : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tf-capture-XXXXXX";
    root_ = mkdtemp(tmpl);
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    data_ = root_ / "share/org.tallyfern.desktop";
    fs::create_directories(data_);
    outside_ = root_ / "outside.wav";
    std::ofstream(outside_) << "not for upload";
  }
  void TearDown() override {
    if (saved_) setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path write_file(const std::string& name, const std::string& content) {
    fs::path p = data_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  fs::path root_, data_, outside_;
  std::optional<std::string> saved_;
};

using DeleteLocalFile = DataDir;

TEST_F(DeleteLocalFile, RemovesAFileOfTheDataDirectory) {
  fs::path p = write_file("recording_20250131_235959.wav", "RIFF");
  ASSERT_TRUE(capture::delete_local_file(p.string()));
  EXPECT_FALSE(fs::exists(p));
}

TEST_F(DeleteLocalFile, RefusesWhatIsNotAFileOfTheDataDirectory) {
  fs::path missing = data_ / "missing.wav";
  EXPECT_EQ(capture::delete_local_file(missing.string()).error(),
            "failed to delete " + missing.string() + ": No such file or directory (os error 2)");

  fs::create_directory(data_ / "sub");
  EXPECT_EQ(capture::delete_local_file((data_ / "sub").string()).error(),
            "failed to delete " + (data_ / "sub").string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(data_ / "sub"));

  auto outside = capture::delete_local_file(outside_.string());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "failed to delete " + outside_.string() + ": it is not in the app's data directory");
  EXPECT_TRUE(fs::exists(outside_));

  // Climbing out with .. is judged by where it lands.
  fs::path climbing = data_ / ".." / ".." / "outside.wav";
  EXPECT_FALSE(capture::delete_local_file(climbing.string()));
  EXPECT_TRUE(fs::exists(outside_));

  // Neither a link in the directory nor a directory linked into it.
  fs::create_symlink(outside_, data_ / "link.wav");
  EXPECT_FALSE(capture::delete_local_file((data_ / "link.wav").string()));
  EXPECT_TRUE(fs::exists(outside_));
  fs::create_directory_symlink(root_, data_ / "linked-dir");
  EXPECT_FALSE(capture::delete_local_file((data_ / "linked-dir" / "outside.wav").string()));
  EXPECT_TRUE(fs::exists(outside_));
}

// The upload against the loopback fake's object storage.
class Upload : public DataDir {
 protected:
  std::string url(const std::string& key) const { return fake_.http_base() + "/storage/" + key + "?X-Sig=abc"; }
  testing_support::FakeService fake_;
};

std::string base64_decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    size_t v = chars.find(c);
    if (v == std::string::npos) break;
    val = (val << 6) + static_cast<int>(v);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

TEST_F(Upload, PutsExactlyTheFileWithItsContentType) {
  std::string content;
  for (int i = 0; i < 70000; ++i) content.push_back(static_cast<char>(i * 7 % 256));
  fs::path p = write_file("system_audio_20250131_235959.wav", content);
  ASSERT_TRUE(capture::upload_file_to_presigned_url(p.string(), url("meetings/a.wav"), "audio/wav"));
  fs::path empty = write_file("empty.wav", "");
  ASSERT_TRUE(capture::upload_file_to_presigned_url(empty.string(), url("meetings/empty.wav"), "audio/x-wav"));

  Json got = fake_.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["method"], "PUT");
  EXPECT_EQ(got[0]["path"], "/storage/meetings/a.wav");
  EXPECT_EQ(got[0]["query"]["X-Sig"], "abc");
  EXPECT_EQ(got[0]["headers"]["content-type"], "audio/wav");
  EXPECT_TRUE(base64_decode(got[0]["body"].get<std::string>()) == content);
  EXPECT_EQ(got[1]["headers"]["content-type"], "audio/x-wav");
  EXPECT_EQ(got[1]["body"], "");
  EXPECT_TRUE(fs::exists(p));  // an uploaded file stays
}

TEST_F(Upload, ServerRefusalCarriesCurlsLineAndTheBody) {
  fake_.configure({{"storageStatus", 403}, {"storageBody", "<Error><Code>AccessDenied</Code></Error>"}});
  fs::path p = write_file("recording_20250131_235959.wav", "RIFF....");
  auto r = capture::upload_file_to_presigned_url(p.string(), url("x.wav"), "audio/wav");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "curl upload failed (status Some(22)): curl: (22) The requested URL returned error: 403\n"
            "<Error><Code>AccessDenied</Code></Error>");
}

// The refusals come from the check that the command makes before the upload
// queues, and the upload makes it again when its turn comes.
TEST_F(Upload, RefusesBeforeStartingCurl) {
  fs::path p = write_file("recording_20250131_235959.wav", "RIFF");
  fs::path missing = data_ / "missing.wav";
  fs::create_symlink(outside_, data_ / "link.wav");
  struct Case {
    std::string path, url, type;
    std::string error;  // empty: any refusal
  } cases[] = {
      {missing.string(), url("m"), "audio/wav", "file does not exist: " + missing.string()},
      {outside_.string(), url("o"), "audio/wav",
       "refusing to upload " + outside_.string() + ": it is not in the app's data directory"},
      {(data_ / "link.wav").string(), url("l"), "audio/wav", ""},
      {data_.string(), url("d"), "audio/wav", "refusing to upload " + data_.string() + ": it is not a regular file"},
      {p.string(), "http://storage.example.com/k", "audio/wav", "refusing to upload: the upload URL must use https"},
      {p.string(), "-o/tmp/x", "audio/wav", "refusing to upload: the upload URL must use https"},
      {p.string(), url("h"), "audio/wav\r\nX-Injected: 1", "refusing to upload: the content type must be a single line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.url);
    auto checked = capture::check_upload(c.path, c.url, c.type);
    auto uploaded = capture::upload_file_to_presigned_url(c.path, c.url, c.type);
    ASSERT_FALSE(checked);
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(checked.error(), uploaded.error());
    if (!c.error.empty()) {
      EXPECT_EQ(checked.error(), c.error);
    }
  }
  EXPECT_TRUE(capture::check_upload(p.string(), url("ok"), "audio/wav"));
  EXPECT_EQ(fake_.received().size(), 0u) << "checking uploads nothing";
}

TEST_F(Upload, AStorageServerThatStallsPastTheLimitFailsTheUploadAndTheFileStays) {
  // The server takes the body and never answers.
  fake_.configure({{"storageDelayMs", 60000}});
  capture::local_files::testing::set_upload_stall_limit(std::chrono::seconds(2));
  fs::path p = write_file("recording_20250131_235959.wav", std::string(4096, 'x'));
  auto t0 = std::chrono::steady_clock::now();
  auto r = capture::upload_file_to_presigned_url(p.string(), url("stalled.wav"), "audio/wav");
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  capture::local_files::testing::set_upload_stall_limit(capture::local_files::kUploadStallLimit);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("curl upload failed (status Some(28)): curl: (28) ")) << r.error();
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 10.0);
  EXPECT_EQ(fs::file_size(p), 4096u);
}

TEST_F(Upload, TransportFailuresAndAMissingCurlAreReported) {
  fs::path p = write_file("recording_20250131_235959.wav", "RIFF");
  // Nothing listens on port 1 of the loopback.
  auto refused = capture::upload_file_to_presigned_url(p.string(), "http://127.0.0.1:1/storage/k", "audio/wav");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("curl upload failed (status Some(7)): curl: (7) ")) << refused.error();

  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  setenv("PATH", "/nonexistent", 1);
  auto spawn = capture::upload_file_to_presigned_url(p.string(), url("k"), "audio/wav");
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(spawn);
  EXPECT_EQ(spawn.error(), "failed to spawn curl: No such file or directory (os error 2)");
}

}  // namespace
