#include "capture/screen_record.h"

#include "capture/commands.h"
#include "common/paths.h"

namespace capture {

namespace screen_recorder {

namespace {

ScreenRecordStatus snapshot(const State& s) {
  ScreenRecordStatus out;
  out.is_recording = s.recording;
  if (s.started)
    out.duration_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *s.started).count();
  if (s.path) out.file_path = paths::display(*s.path);
  return out;
}

}  // namespace

Guarded<State>& state() {
  static Guarded<State> record;
  return record;
}

Result<std::string> start() {
  auto lock = state().lock();
  if (!lock) return fail(kPoisonedLock);
  if ((*lock)->recording) return fail("Already recording");
  if (auto dir = paths::ensure_app_data_dir(); !dir) return fail(dir.error());
  return fail("Screen recording isn't supported on Linux yet");
}

Result<ScreenRecordStatus> stop() {
  auto lock = state().lock();
  if (!lock) return fail(kPoisonedLock);
  if (!(*lock)->recording) return fail("Not recording");
  (*lock)->recording = false;
  ScreenRecordStatus final_status = snapshot(**lock);
  **lock = State{};
  return final_status;
}

Result<ScreenRecordStatus> status() {
  auto lock = state().lock();
  if (!lock) return fail(kPoisonedLock);
  return snapshot(**lock);
}

}  // namespace screen_recorder

Result<std::string> start_screen_recording(shell::Application&, std::string, std::optional<RegionRect>,
                                           std::optional<int64_t>, std::optional<bool>) {
  return screen_recorder::start();
}

Result<ScreenRecordStatus> stop_screen_recording(shell::Application&) { return screen_recorder::stop(); }

Result<ScreenRecordStatus> get_screen_recording_status() { return screen_recorder::status(); }

}  // namespace capture
