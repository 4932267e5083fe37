// The system-audio recorder's record and its three commands. At most one
// capture runs; start claims the record at once and answers once its stream
// runs, stop once its file is finished and its thread has ended. Neither
// waits while holding the record's lock.
#include "capture/system_audio.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "capture/commands.h"
#include "capture/recording_starts.h"
#include "common/guarded.h"
#include "common/paths.h"

namespace capture {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace system_audio {

namespace {

// PipeWire connects and links a stream in well under a second.
constexpr auto kStartTimeout = std::chrono::seconds(5);
constexpr auto kStopTimeout = std::chrono::seconds(5);

struct SystemAudioState {
  std::optional<fs::path> file_path;
  // The instant before its thread started, set once the stream runs: a capture
  // still starting has lasted 0 s, and one that runs has lasted at least as
  // long as what its file holds.
  std::optional<Clock::time_point> start;
  // One counter for the life of the process, handed to every capture.
  std::shared_ptr<std::atomic<uint64_t>> level = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<Capture> capture;
  bool is_recording = false;
};

// Never destroyed: the tray thread may still ask for the status at exit.
Guarded<SystemAudioState>& record() {
  static auto* state = new Guarded<SystemAudioState>();
  return *state;
}

double seconds_since(const std::optional<Clock::time_point>& start) {
  return start ? std::chrono::duration<double>(Clock::now() - *start).count() : 0.0;
}

SystemAudioStatus status_of(bool recording, double duration, const std::optional<fs::path>& path, uint64_t level) {
  SystemAudioStatus s;
  s.is_recording = recording;
  s.duration_seconds = duration;
  if (path) s.file_path = paths::display(*path);
  s.audio_level = static_cast<double>(level) / 1000.0;
  return s;
}

}  // namespace

namespace testing {
void poison_state() { record().poison_for_test(); }
}  // namespace testing

}  // namespace system_audio

namespace system_audio {

namespace {

// The rest of a start: waits for the stream without holding the record, then
// records the start instant (`launched`, before any sample), or puts the
// record back as it was and leaves no file. A stop that took the capture
// meanwhile has ended it; the start then answers whether it ran before that.
Result<std::string> await_running(const std::shared_ptr<Capture>& capture, const fs::path& path,
                                  const std::optional<fs::path>& previous_path, Clock::time_point launched) {
  auto running = capture->wait_running(kStartTimeout);
  bool ours = true;
  if (auto lock = record().lock()) {
    auto& s = **lock;
    ours = s.capture == capture;
    if (ours && running) s.start = launched;
    if (ours && !running) {
      s.is_recording = false;
      s.file_path = previous_path;
      s.capture.reset();
    }
  }
  if (running) return paths::display(path);
  std::fprintf(stderr, "[SystemAudio Linux] capture did not start: %s\n", running.error().c_str());
  if (ours) capture->abandon(kStopTimeout);
  return fail(running.error());
}

}  // namespace

Result<PendingStart> begin_start() {
  auto lock = record().lock();
  if (!lock) return fail(kPoisonedLock);
  auto& s = **lock;
  if (s.is_recording) return fail("System audio recording already in progress");
  auto path = paths::new_timestamped_file("system_audio_", ".wav");
  if (!path) return fail(path.error());

  s.level->store(0);
  // Taken before the thread starts, so no sample can precede it.
  auto launched = Clock::now();
  auto capture = Capture::launch(*path, s.level);
  if (!capture) return fail(capture.error());
  auto previous_path = std::exchange(s.file_path, *path);
  s.is_recording = true;
  note_recording_start();
  s.start.reset();
  s.capture = *capture;
  return PendingStart([capture = *capture, path = *path, previous_path, launched] {
    return await_running(capture, path, previous_path, launched);
  });
}

Result<std::string> start() {
  auto pending = begin_start();
  if (!pending) return fail(pending.error());
  return (*pending)();
}

}  // namespace system_audio

// wantVideo asks for nothing here: this recorder captures audio only.
Result<PendingStart> start_system_audio_recording(shell::Application&, std::optional<bool>) {
  return system_audio::begin_start();
}

Result<SystemAudioStatus> stop_system_audio_recording() {
  using namespace system_audio;
  std::shared_ptr<Capture> capture;
  std::optional<Clock::time_point> start;
  std::optional<fs::path> path;
  uint64_t level = 0;
  {
    auto lock = record().lock();
    if (!lock) return fail(kPoisonedLock);
    auto& s = **lock;
    if (!s.is_recording) return fail("Not recording");
    capture = std::move(s.capture);
    start = s.start;
    path = s.file_path;
    level = s.level->load();
    s.is_recording = false;
    s.start.reset();
  }
  // Not under the lock: status calls and a new start go on meanwhile.
  if (capture) {
    if (auto ok = capture->stop(kStopTimeout); !ok) {
      std::fprintf(stderr, "[SystemAudio Linux] capture thread error: %s\n", ok.error().c_str());
      return fail(ok.error());
    }
    if (auto at = capture->limit_reached_at())
      std::fprintf(stderr, "[SystemAudio Linux] the WAV size limit was reached after %.1f s; later audio was not recorded\n",
                   *at);
  }
  return status_of(false, seconds_since(start), path, level);
}

Result<SystemAudioStatus> get_system_audio_status() {
  using namespace system_audio;
  auto lock = record().lock();
  if (!lock) return fail(kPoisonedLock);
  auto& s = **lock;
  return status_of(s.is_recording, seconds_since(s.start), s.file_path, s.level->load());
}

}  // namespace capture
