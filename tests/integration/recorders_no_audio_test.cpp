// The recorders in a desktop without any audio daemon: both starts must say
// why they cannot record instead of answering a path, and leave no file.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture/commands.h"
#include "capture/mic_recorder.h"
#include "capture/system_audio.h"
#include "common/paths.h"
#include "data_dir_files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::files_in_data_dir;

TEST(RecordersWithoutAudio, StatusBeforeAnyRecording) {
  EXPECT_EQ(capture::to_json(capture::get_recording_status().value()).dump(),
            R"({"is_recording":false,"is_paused":false,"duration_seconds":0.0,"file_path":null,"audio_level":0.0})");
  EXPECT_EQ(capture::to_json(capture::get_system_audio_status().value()).dump(),
            R"({"is_recording":false,"duration_seconds":0.0,"file_path":null,"audio_level":0.0,"media_type":"audio"})");
}

TEST(RecordersWithoutAudio, MicrophoneStartReportsTheMissingDevice) {
  auto r = capture::mic::start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No input device available");
  auto s = capture::get_recording_status();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->is_recording);
  EXPECT_EQ(s->file_path, std::nullopt);
  EXPECT_EQ(files_in_data_dir(), 0u);
  EXPECT_EQ(capture::stop_audio_recording().error(), "Not recording");
}

TEST(RecordersWithoutAudio, SystemAudioStartReportsTheMissingDaemon) {
  auto r = capture::system_audio::start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Failed to connect to PipeWire daemon: Host is down. Is PipeWire running? Most modern distros enable it "
            "by default.");
  auto s = capture::get_system_audio_status();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->is_recording);
  EXPECT_EQ(s->file_path, std::nullopt);
  EXPECT_EQ(files_in_data_dir(), 0u);
  EXPECT_EQ(capture::stop_system_audio_recording().error(), "Not recording");
}

// A stop right after the claim answers what the start will: its error, or
// "Not recording" when the start has already given up; never a recording.
TEST(RecordersWithoutAudio, AStopDuringTheStartAnswersTheStartsError) {
  auto mic = capture::mic::begin_start();
  ASSERT_TRUE(mic) << mic.error();
  auto mic_stop = capture::stop_audio_recording();
  ASSERT_FALSE(mic_stop);
  EXPECT_TRUE(mic_stop.error() == "No input device available" || mic_stop.error() == "Not recording")
      << mic_stop.error();
  EXPECT_EQ(capture::wait_for_outcome<std::string>(*mic).error(), "No input device available");

  auto system = capture::system_audio::begin_start();
  ASSERT_TRUE(system) << system.error();
  auto system_stop = capture::stop_system_audio_recording();
  ASSERT_FALSE(system_stop);
  const std::string no_daemon =
      "Failed to connect to PipeWire daemon: Host is down. Is PipeWire running? Most modern distros enable it by "
      "default.";
  EXPECT_TRUE(system_stop.error() == no_daemon || system_stop.error() == "Not recording") << system_stop.error();
  EXPECT_EQ(capture::wait_for_outcome<std::string>(*system).error(), no_daemon);
  EXPECT_FALSE(capture::get_recording_status()->is_recording);
  EXPECT_FALSE(capture::get_system_audio_status()->is_recording);
  EXPECT_EQ(files_in_data_dir(), 0u);
}

}  // namespace
