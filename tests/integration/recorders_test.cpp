// The microphone and system-audio recorders against the private desktop's
// PipeWire: tones played with pw-play into the virtual microphone (mic-in)
// or the default output (test-sink) must come back in the WAV files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "capture/commands.h"
#include "capture/mic_recorder.h"
#include "capture/shutdown.h"
#include "capture/system_audio.h"
#include "common/audio_input.h"
#include "common/child_process.h"
#include "common/paths.h"
#include "data_dir_files.h"
#include "common/wav_writer.h"
#include "wav_read.h"

namespace {

namespace fs = std::filesystem;
using testing_support::files_in_data_dir;
using namespace std::chrono_literals;
using testing_support::read_wav;

constexpr double kAmplitude = 0.5;
const double kToneRms = kAmplitude / std::sqrt(2.0);

// A sine tone as a 16-bit WAV file for pw-play.
fs::path make_tone(const std::string& name, uint16_t channels, double seconds) {
  fs::path p = fs::temp_directory_path() / name;
  auto w = wav::Writer::create(p, {channels, 48000});
  EXPECT_TRUE(w);
  std::vector<int16_t> frame(channels);
  size_t frames = static_cast<size_t>(seconds * 48000);
  for (size_t f = 0; f < frames; ++f) {
    auto v = static_cast<int16_t>(std::lround(kAmplitude * 32767 * std::sin(2 * M_PI * 440 * f / 48000.0)));
    std::fill(frame.begin(), frame.end(), v);
    (*w)->write_frames(frame.data(), 1);
  }
  EXPECT_TRUE((*w)->finish());
  return p;
}

// Plays `file` into the PipeWire node `target` in the background; the future
// is ready when it has played (pw-play is paced like a real device).
std::future<void> play(const std::string& target, const fs::path& file) {
  return std::async(std::launch::async, [target, file] {
    auto out = child_process::run("pw-play", {"--target", target, file.string()});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 0) << out->err;
  });
}

// The RMS of channel `c` over the middle half of where the tone is.
double tone_rms(const testing_support::WavFile& w, size_t c) {
  auto [first, last] = testing_support::loud_span(w, kAmplitude / 4);
  EXPECT_LT(first, last) << "no tone in the file";
  size_t quarter = (last - first) / 4;
  return testing_support::rms(w, c, first + quarter, last - quarter);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// ---- microphone ------------------------------------------------------------------

// A failed check must not leave a recording running into the next test.
class MicRecorder : public testing::Test {
 protected:
  void TearDown() override { (void)capture::stop_audio_recording(); }
};

TEST_F(MicRecorder, RecordsTheToneInTheDevicesOwnConfiguration) {
  auto tone = make_tone("mic-tone.wav", 1, 1.5);
  auto t0 = std::chrono::steady_clock::now();
  auto path = capture::mic::start();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(std::regex_search(*path, std::regex(R"(/org\.tallyfern\.desktop/recording_\d{8}_\d{6}(_\d+)?\.wav$)")))
      << *path;
  EXPECT_EQ(capture::mic::start().error(), "Already recording");

  auto played = play("mic-in", tone);
  float max_level = 0;
  double last_duration = 0;
  bool duration_grew = false;
  while (played.wait_for(100ms) != std::future_status::ready) {
    auto s = capture::get_recording_status();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->is_recording);
    EXPECT_FALSE(s->is_paused);
    EXPECT_EQ(s->file_path, *path);
    max_level = std::max(max_level, s->audio_level);
    duration_grew |= s->duration_seconds > last_duration && last_duration > 0;
    last_duration = s->duration_seconds;
  }
  played.get();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(duration_grew);
  EXPECT_NEAR(max_level, kToneRms, 0.05);

  auto stopped = capture::stop_audio_recording();
  double wall = seconds_since(t0);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->is_recording);
  EXPECT_FALSE(stopped->is_paused);
  EXPECT_EQ(stopped->audio_level, 0.0f);
  EXPECT_EQ(stopped->file_path, *path);
  EXPECT_GT(stopped->duration_seconds, 1.5);
  EXPECT_LE(stopped->duration_seconds, wall);

  // The file is complete the moment stop answers.
  auto device = audio_input::Stream::open_default();
  ASSERT_TRUE(device) << device.error();
  auto w = read_wav(*path);
  EXPECT_EQ(w.format_tag, (*device)->config().channels > 2 ? 0xFFFE : 1);
  EXPECT_EQ(w.channels, (*device)->config().channels);
  EXPECT_EQ(w.sample_rate, (*device)->config().rate);
  // The whole recording, less the time before the first block arrived (on a
  // loaded machine the device may take most of a second to deliver it).
  EXPECT_LE(w.seconds(), stopped->duration_seconds + 0.15);
  EXPECT_GT(w.seconds(), stopped->duration_seconds - 1.2);
  for (size_t c = 0; c < w.channels; ++c) EXPECT_NEAR(tone_rms(w, c), kToneRms, 0.03) << "channel " << c;

  // Idle again: the status keeps the path and the last level.
  auto idle = capture::get_recording_status();
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->is_recording);
  EXPECT_EQ(idle->file_path, *path);
  EXPECT_GT(idle->audio_level, 0.0f);
  EXPECT_EQ(capture::stop_audio_recording().error(), "Not recording");
  EXPECT_EQ(capture::toggle_pause_recording().error(), "Not recording");
  fs::remove(tone);
}

TEST_F(MicRecorder, PauseLeavesThePausedSpanOutOfTheFile) {
  using Clock = std::chrono::steady_clock;
  // Longer than the 3.2 s the test records, with room for a slow start.
  auto tone = make_tone("mic-long-tone.wav", 1, 4.5);
  auto played = play("mic-in", tone);
  std::this_thread::sleep_for(300ms);  // the tone is running
  auto path = capture::mic::start();
  ASSERT_TRUE(path) << path.error();
  auto started = Clock::now();
  std::this_thread::sleep_for(800ms);
  ASSERT_EQ(capture::toggle_pause_recording(), true);
  auto paused_at = Clock::now();
  // The pause has written everything before it, header included, as a
  // process killed now would leave the file (read_wav checks the sizes).
  auto at_pause = read_wav(*path);
  double before_pause = std::chrono::duration<double>(paused_at - started).count();
  EXPECT_GT(at_pause.seconds(), before_pause - 0.8);
  EXPECT_LT(at_pause.seconds(), before_pause + 0.15);
  std::this_thread::sleep_for(200ms);  // blocks in flight have landed
  auto paused = capture::get_recording_status();
  ASSERT_TRUE(paused);
  EXPECT_TRUE(paused->is_paused);
  std::this_thread::sleep_for(800ms);
  auto still = capture::get_recording_status();
  EXPECT_EQ(still->duration_seconds, paused->duration_seconds);  // frozen while paused
  EXPECT_EQ(testing_support::read_bytes(*path), at_pause.bytes) << "nothing is written while paused";
  ASSERT_EQ(capture::toggle_pause_recording(), false);
  auto resumed_at = Clock::now();
  std::this_thread::sleep_for(800ms);
  auto resumed = capture::get_recording_status();
  EXPECT_GT(resumed->duration_seconds, paused->duration_seconds + 1.5);  // wall-clock, pause included

  ASSERT_EQ(capture::toggle_pause_recording(), true);  // stopping while paused is fine
  auto stopped_at = Clock::now();
  auto stopped = capture::stop_audio_recording();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->is_paused);
  auto w = read_wav(*path);
  // About the 1.6 s recorded unpaused (less the first block's latency, which
  // a loaded machine stretches); the 1 s pause would make it 2.6 s.
  double unpaused = std::chrono::duration<double>((paused_at - started) + (stopped_at - resumed_at)).count();
  EXPECT_GT(w.seconds(), unpaused - 0.8);
  EXPECT_LT(w.seconds(), unpaused + 0.15);
  // The tone ran throughout, so the file holds no gap of silence.
  auto [first, last] = testing_support::loud_span(w, kAmplitude / 4);
  EXPECT_LT(first, w.frames() / 10);
  EXPECT_GT(last, w.frames() * 9 / 10);
  played.get();
  fs::remove(tone);
}

TEST_F(MicRecorder, WavSizeLimitFinishesTheFileAndStopSaysSo) {
  capture::mic::testing::set_wav_limit(48000 * 4 / 2);  // half a second of 48 kHz stereo
  auto path = capture::mic::start();
  ASSERT_TRUE(path) << path.error();
  // Until the half second is on disk (a loaded machine delivers late).
  std::error_code ec;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (fs::file_size(*path, ec) < 44 + 48000u * 4 / 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(200ms);  // and past the limit
  testing::internal::CaptureStderr();
  auto stopped = capture::stop_audio_recording();
  std::string err = testing::internal::GetCapturedStderr();
  capture::mic::testing::set_wav_limit(0);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_NE(err.find("WAV size limit"), std::string::npos) << err;
  auto w = read_wav(*path);
  EXPECT_EQ(w.data_size, 48000u * 4 / 2);
}

// ---- system audio ----------------------------------------------------------------

// The PipeWire objects as pw-dump lists them.
Json pw_dump() {
  auto out = child_process::run("pw-dump", {});
  EXPECT_TRUE(out && out->exit_code == 0);
  if (!out) return Json::array();
  Json dump = Json::parse(out->out, nullptr, false);
  EXPECT_FALSE(dump.is_discarded()) << out->out.substr(0, 2000);
  return dump;
}

// A node by its node.name, or by media.name (a stream's name).
const Json* node_named(const Json& dump, const std::string& name) {
  for (const auto& o : dump) {
    if (o.value("type", "") != "PipeWire:Interface:Node") continue;
    const Json& props = o["info"]["props"];
    if (props.value("node.name", "") == name || props.value("media.name", "") == name) return &o;
  }
  return nullptr;
}

class SystemAudioRecorder : public testing::Test {
 protected:
  void TearDown() override { (void)capture::stop_system_audio_recording(); }
};

TEST_F(SystemAudioRecorder, CapturesTheDefaultOutputsMonitor) {
  auto tone = make_tone("sink-tone.wav", 2, 1.5);
  auto path = capture::system_audio::start();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(std::regex_search(*path, std::regex(R"(/system_audio_\d{8}_\d{6}(_\d+)?\.wav$)"))) << *path;
  EXPECT_TRUE(fs::exists(*path));  // the stream runs: the format is known, the file exists
  auto again = capture::system_audio::start();
  EXPECT_EQ(again.error(), "System audio recording already in progress");

  // Our stream, with its properties, linked from the test sink.
  Json dump = pw_dump();
  const Json* ours = node_named(dump, "tally-fern-system-audio");
  const Json* sink = node_named(dump, "test-sink");
  ASSERT_TRUE(ours && sink);
  const Json& props = (*ours)["info"]["props"];
  EXPECT_EQ(props.value("media.type", ""), "Audio");
  EXPECT_EQ(props.value("media.category", ""), "Capture");
  EXPECT_EQ(props.value("media.role", ""), "Music");
  EXPECT_TRUE(props["stream.capture.sink"] == true || props["stream.capture.sink"] == "true");
  bool linked = false;
  for (const auto& o : dump)
    if (o.value("type", "") == "PipeWire:Interface:Link" && o["info"]["output-node-id"] == (*sink)["id"] &&
        o["info"]["input-node-id"] == (*ours)["id"])
      linked = true;
  EXPECT_TRUE(linked);

  auto quiet = capture::get_system_audio_status();
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->is_recording);
  EXPECT_EQ(quiet->audio_level, 0.0);
  EXPECT_EQ(quiet->media_type, "audio");

  auto played = play("test-sink", tone);
  double max_level = 0, last_duration = 0;
  bool duration_grew = false;
  while (played.wait_for(100ms) != std::future_status::ready) {
    auto s = capture::get_system_audio_status();
    ASSERT_TRUE(s);
    max_level = std::max(max_level, s->audio_level);
    duration_grew |= s->duration_seconds > last_duration && last_duration > 0;
    last_duration = s->duration_seconds;
  }
  played.get();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(duration_grew);
  EXPECT_NEAR(max_level, kToneRms, 0.05);

  auto stopped = capture::stop_system_audio_recording();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->is_recording);
  EXPECT_EQ(stopped->file_path, *path);
  EXPECT_GT(stopped->duration_seconds, 1.5);
  EXPECT_EQ(stopped->media_type, "audio");
  EXPECT_EQ(Json(capture::to_json(*stopped)).size(), 5u);

  auto w = read_wav(*path);
  EXPECT_EQ(w.format_tag, 1);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.sample_rate, 48000u);
  EXPECT_EQ(w.byte_rate, 192000u);
  EXPECT_EQ(w.block_align, 4);
  // The whole capture, less the time before the first buffer arrived
  // (the duration runs on until the capture has ended; a buffer may hold a
  // little from before the stream reported it runs).
  EXPECT_LE(w.seconds(), stopped->duration_seconds + 0.15);
  EXPECT_GT(w.seconds(), stopped->duration_seconds - 0.6);
  EXPECT_NEAR(tone_rms(w, 0), kToneRms, 0.03);
  EXPECT_NEAR(tone_rms(w, 1), kToneRms, 0.03);

  auto idle = capture::get_system_audio_status();
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->is_recording);
  EXPECT_EQ(idle->duration_seconds, 0.0);
  EXPECT_EQ(idle->file_path, *path);
  EXPECT_EQ(capture::stop_system_audio_recording().error(), "Not recording");
  EXPECT_EQ(node_named(pw_dump(), "tally-fern-system-audio"), nullptr);  // the stream is gone
  fs::remove(tone);
}

TEST_F(SystemAudioRecorder, StopRightAfterStartLeavesAValidFile) {
  auto path = capture::system_audio::start();
  ASSERT_TRUE(path) << path.error();
  auto stopped = capture::stop_system_audio_recording();
  ASSERT_TRUE(stopped) << stopped.error();
  auto w = read_wav(*path);
  EXPECT_EQ(w.channels, 2);
  // A new start begins with level 0 and a new file.
  auto next = capture::system_audio::start();
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, *path);
  EXPECT_EQ(capture::get_system_audio_status()->audio_level, 0.0);
  ASSERT_TRUE(capture::stop_system_audio_recording());
}

TEST_F(SystemAudioRecorder, WavSizeLimitFinishesTheFileAndStopSaysSo) {
  capture::system_audio::testing::set_wav_limit(48000 * 4 / 2);
  auto path = capture::system_audio::start();
  capture::system_audio::testing::set_wav_limit(0);
  ASSERT_TRUE(path) << path.error();
  std::this_thread::sleep_for(900ms);
  testing::internal::CaptureStderr();
  auto stopped = capture::stop_system_audio_recording();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_NE(err.find("WAV size limit"), std::string::npos) << err;
  EXPECT_EQ(read_wav(*path).data_size, 48000u * 4 / 2);
}

TEST_F(SystemAudioRecorder, AFileThatCannotBeMadeFailsTheStart) {
  size_t files = files_in_data_dir();
  capture::system_audio::testing::redirect_next_file("/proc/no-such-dir/capture.wav");
  auto r = capture::system_audio::start();
  ASSERT_FALSE(r) << "answered " << *r;
  EXPECT_EQ(r.error(), "Failed to create WAV file: No such file or directory (os error 2)");
  EXPECT_FALSE(capture::get_system_audio_status()->is_recording);
  EXPECT_EQ(files_in_data_dir(), files) << "the reserved file is removed";
  EXPECT_EQ(capture::stop_system_audio_recording().error(), "Not recording");
  // The next start records again.
  auto path = capture::system_audio::start();
  ASSERT_TRUE(path) << path.error();
  ASSERT_TRUE(capture::stop_system_audio_recording());
}

// ---- starts in two steps -----------------------------------------------------------------

// Tests that use both recorders leave neither recording.
class BothRecorders : public testing::Test {
 protected:
  void TearDown() override {
    (void)capture::stop_audio_recording();
    (void)capture::stop_system_audio_recording();
  }
};

// A start claims its recorder before its stream runs, so what comes after it
// on the main thread sees a recording while the wait runs elsewhere.
using TwoStepStart = BothRecorders;

TEST_F(TwoStepStart, TheRecorderIsClaimedBeforeTheStreamRuns) {
  struct Recorder {
    const char* name;
    std::function<Result<capture::PendingStart>()> begin;
    std::function<Result<Json>()> status;
    const char* busy;
  };
  auto json_of = [](const auto& r) -> Result<Json> {
    if (!r) return fail(r.error());
    return Json(capture::to_json(*r));
  };
  const Recorder recorders[] = {
      {"microphone", capture::mic::begin_start, [&] { return json_of(capture::get_recording_status()); },
       "Already recording"},
      {"system audio", capture::system_audio::begin_start,
       [&] { return json_of(capture::get_system_audio_status()); }, "System audio recording already in progress"},
  };
  for (const auto& r : recorders) {
    SCOPED_TRACE(r.name);
    auto pending = r.begin();
    ASSERT_TRUE(pending) << pending.error();
    // Not waited for yet: the recorder is taken all the same.
    auto claimed = r.status();
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_EQ((*claimed)["is_recording"], true);
    EXPECT_TRUE((*claimed)["file_path"].is_string());
    EXPECT_EQ(r.begin().error(), r.busy);

    auto path = capture::wait_for_outcome<std::string>(*pending);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ((*claimed)["file_path"], *path);
    EXPECT_TRUE(fs::exists(*path));
    auto running = r.status();
    EXPECT_EQ((*running)["is_recording"], true);
  }
  // A system-audio capture that is still starting has lasted 0 s: its
  // duration counts from when the stream runs.
  ASSERT_TRUE(capture::stop_system_audio_recording());
  auto pending = capture::system_audio::begin_start();
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(capture::get_system_audio_status()->duration_seconds, 0.0);
  ASSERT_TRUE(capture::wait_for_outcome<std::string>(*pending));
}

// A stop that comes before the stream runs waits for it, then stops it: both
// answers name the file, which stays, finished, and the stop's length is
// the file's (a stream stopped as soon as it ran holds next to nothing).
TEST_F(TwoStepStart, AStopRightAfterTheClaimAnswersTheFileThatStays) {
  auto tone = make_tone("stop-first-tone.wav", 1, 3.0);
  auto to_mic = play("mic-in", tone);
  struct Recorder {
    const char* name;
    std::function<Result<capture::PendingStart>()> begin;
    std::function<Result<std::pair<std::optional<std::string>, double>>()> stop;
  };
  auto stopped = [](const auto& r) -> Result<std::pair<std::optional<std::string>, double>> {
    if (!r) return fail(r.error());
    EXPECT_FALSE(r->is_recording);
    return std::pair{r->file_path, r->duration_seconds};
  };
  const Recorder recorders[] = {
      {"microphone", capture::mic::begin_start, [&] { return stopped(capture::stop_audio_recording()); }},
      {"system audio", capture::system_audio::begin_start,
       [&] { return stopped(capture::stop_system_audio_recording()); }},
  };
  for (const auto& r : recorders) {
    SCOPED_TRACE(r.name);
    auto pending = r.begin();
    ASSERT_TRUE(pending) << pending.error();
    auto stop = r.stop();
    auto path = capture::wait_for_outcome<std::string>(*pending);
    ASSERT_TRUE(path) << path.error();
    ASSERT_TRUE(stop) << stop.error();
    EXPECT_EQ(stop->first, *path);
    std::this_thread::sleep_for(300ms);  // nothing removes it afterwards
    ASSERT_TRUE(fs::exists(*path));
    auto w = read_wav(*path);
    EXPECT_GE(stop->second + 0.05, w.seconds());
    EXPECT_LT(stop->second, w.seconds() + 1.0);
  }
}

// ---- the end of the process ---------------------------------------------------------

using EndOfProcess = BothRecorders;

TEST_F(EndOfProcess, FinishRecordingsClosesBothFilesWithTheirSizes) {
  auto mono = make_tone("end-tone-mono.wav", 1, 3.0);
  auto stereo = make_tone("end-tone-stereo.wav", 2, 3.0);
  auto to_mic = play("mic-in", mono);
  auto to_sink = play("test-sink", stereo);
  auto started = std::chrono::steady_clock::now();
  auto mic_path = capture::mic::start();
  ASSERT_TRUE(mic_path) << mic_path.error();
  auto sys_path = capture::system_audio::start();
  ASSERT_TRUE(sys_path) << sys_path.error();
  std::this_thread::sleep_for(1500ms);

  testing::internal::CaptureStderr();
  auto t0 = std::chrono::steady_clock::now();
  auto finished = capture::finish_recordings(5s);
  double took = seconds_since(t0);
  double recorded_for = seconds_since(started);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(finished.stopped, 2u);
  EXPECT_EQ(finished.unfinished, 0u);
  EXPECT_LT(took, 1.0);
  EXPECT_NE(err.find("Recording stopped. File saved to:"), std::string::npos) << err;

  // Both files are finished as they stand (read_wav checks the sizes), with
  // the tone, before anyone called stop: no longer than the time from start
  // to finish (a loaded machine can stretch the sleep).
  for (const auto& path : {*mic_path, *sys_path}) {
    SCOPED_TRACE(path);
    auto w = read_wav(path);
    EXPECT_GT(w.seconds(), 1.0);
    EXPECT_LE(w.seconds(), recorded_for + 0.15);
    EXPECT_NEAR(tone_rms(w, 0), kToneRms, 0.05);
  }
  auto mic_bytes = testing_support::read_bytes(*mic_path);
  // Nothing is left to finish; the commands still answer, and the files stay.
  EXPECT_EQ(capture::finish_recordings(5s).stopped, 0u);
  EXPECT_TRUE(capture::stop_audio_recording());
  EXPECT_TRUE(capture::stop_system_audio_recording());
  EXPECT_EQ(testing_support::read_bytes(*mic_path), mic_bytes);
  to_mic.get();
  to_sink.get();
  fs::remove(mono);
  fs::remove(stereo);
}

}  // namespace
