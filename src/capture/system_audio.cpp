// The system-audio recorder's record and its three commands. At most one
// capture runs; start claims the record at once and answers once its stream
// runs, stop once its file is finished and its thread has ended. Neither
// waits while holding the record's lock.
#include "capture/system_audio.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "capture/async_wait.h"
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

// The rest of a start, once the stream runs, the capture has failed or the
// time is up: records the start instant (the launch, before any sample), or
// puts the record back as it was and gives the capture up, which leaves no
// file. A stop that took the capture meanwhile waits for this outcome.
Result<std::string> settle_start(const std::shared_ptr<Capture>& capture, const fs::path& path,
                                 const std::optional<fs::path>& previous_path, Status running) {
  if (auto lock = record().lock()) {
    auto& s = **lock;
    bool ours = s.capture == capture;
    if (ours && running) s.start = capture->launched();
    // Also after a stop took it, unless a new start has named another file.
    if (!running && (ours || (!s.is_recording && s.file_path == path))) {
      s.file_path = previous_path;
      if (ours) {
        s.is_recording = false;
        s.capture.reset();
      }
    }
  }
  if (running) return paths::display(path);
  std::fprintf(stderr, "[SystemAudio Linux] capture did not start: %s\n", running.error().c_str());
  capture->give_up(running.error());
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
  auto capture = Capture::launch(*path, s.level);
  if (!capture) return fail(capture.error());
  auto previous_path = std::exchange(s.file_path, *path);
  s.is_recording = true;
  note_recording_start();
  s.start.reset();
  s.capture = *capture;
  return PendingStart([capture = *capture, path = *path, previous_path](Then<std::string> then) {
    capture->when_running(kStartTimeout, [capture, path, previous_path, then = std::move(then)](Status running) {
      then(settle_start(capture, path, previous_path, std::move(running)));
    });
  });
}

Result<std::string> start() {
  auto pending = begin_start();
  if (!pending) return fail(pending.error());
  return wait_for_outcome<std::string>(*pending);
}

}  // namespace system_audio

// wantVideo asks for nothing here: this recorder captures audio only.
Result<PendingStart> start_system_audio_recording(shell::Application&, std::optional<bool>) {
  return system_audio::begin_start();
}

namespace system_audio {
namespace {

// The stop of a capture that runs: ends its loop, then answers from the
// launch to now, measured once the file is finished.
void finish_stop(std::shared_ptr<Capture> capture, std::optional<fs::path> path, std::optional<uint64_t> level,
                 std::shared_ptr<std::atomic<uint64_t>> counter, Then<SystemAudioStatus> then) {
  auto* c = capture.get();
  c->stop(kStopTimeout, [capture = std::move(capture), path = std::move(path), level, counter = std::move(counter),
                         then = std::move(then)](Status ok) {
    if (!ok) {
      std::fprintf(stderr, "[SystemAudio Linux] capture thread error: %s\n", ok.error().c_str());
      return then(fail(ok.error()));
    }
    if (auto at = capture->limit_reached_at())
      std::fprintf(stderr, "[SystemAudio Linux] the WAV size limit was reached after %.1f s; later audio was not recorded\n",
                   *at);
    then(status_of(false, seconds_since(capture->launched()), path, level.value_or(counter->load())));
  });
}

}  // namespace
}  // namespace system_audio

void stop_system_audio_recording(Then<SystemAudioStatus> then) {
  using namespace system_audio;
  std::shared_ptr<Capture> capture;
  std::optional<fs::path> path;
  std::optional<uint64_t> level;
  std::shared_ptr<std::atomic<uint64_t>> counter;
  {
    auto lock = record().lock();
    if (!lock) return then(fail(kPoisonedLock));
    auto& s = **lock;
    if (!s.is_recording) return then(fail("Not recording"));
    capture = std::move(s.capture);
    path = s.file_path;
    // A capture that runs is measured now; one still starting once it ran.
    if (s.start) level = s.level->load();
    counter = s.level;
    s.is_recording = false;
    s.start.reset();
  }
  // Not under the lock: status calls and a new start go on meanwhile.
  if (!capture) return then(status_of(false, 0.0, path, level.value_or(0)));
  if (level) return finish_stop(std::move(capture), std::move(path), level, std::move(counter), std::move(then));
  // Still starting (a hung server can hold that for the start's whole time
  // limit): the start's outcome comes first. A stream that comes up is then
  // stopped as usual and its file stays; a start that gives up is this
  // stop's answer too.
  auto* c = capture.get();
  c->when_running(kStartTimeout + std::chrono::seconds(1),
                  [capture = std::move(capture), path = std::move(path), counter = std::move(counter),
                   then = std::move(then)](Status running) mutable {
                    if (!running) {
                      capture->give_up(running.error());
                      return then(fail(running.error()));
                    }
                    finish_stop(std::move(capture), std::move(path), std::nullopt, std::move(counter),
                                std::move(then));
                  });
}

Result<SystemAudioStatus> stop_system_audio_recording() {
  return wait_for_outcome<SystemAudioStatus>(
      [](Then<SystemAudioStatus> then) { stop_system_audio_recording(std::move(then)); });
}

Result<SystemAudioStatus> get_system_audio_status() {
  using namespace system_audio;
  auto lock = record().lock();
  if (!lock) return fail(kPoisonedLock);
  auto& s = **lock;
  return status_of(s.is_recording, seconds_since(s.start), s.file_path, s.level->load());
}

}  // namespace capture
