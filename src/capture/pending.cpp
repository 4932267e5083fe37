// Command bodies whose subsystem parts are still being built. Each answers a
// plain error rather than pretending to work; the file shrinks as they land.
#include "capture/commands.h"

namespace capture {

static std::unexpected<std::string> not_built(const char* command) {
  return fail(std::string(command) + " is not built yet");
}

Result<std::string> start_audio_recording(shell::Application&) { return not_built("start_audio_recording"); }
Result<RecordingStatus> stop_audio_recording() { return not_built("stop_audio_recording"); }
Result<bool> toggle_pause_recording() { return not_built("toggle_pause_recording"); }
Result<RecordingStatus> get_recording_status() { return not_built("get_recording_status"); }
Result<std::string> start_system_audio_recording(shell::Application&, std::optional<bool>) {
  return not_built("start_system_audio_recording");
}
Result<SystemAudioStatus> stop_system_audio_recording() { return not_built("stop_system_audio_recording"); }
Result<SystemAudioStatus> get_system_audio_status() { return not_built("get_system_audio_status"); }
Status delete_local_file(std::string) { return not_built("delete_local_file"); }
Status upload_file_to_presigned_url(std::string, std::string, std::string) {
  return not_built("upload_file_to_presigned_url");
}

}  // namespace capture
