#pragma once
// The recording and capture commands, called by the command dispatcher with
// their decoded arguments.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/async_wait.h"
#include "capture/records.h"
#include "common/result.h"

namespace shell {
class Application;
}

namespace capture {

// A recorder's start in two steps. The first claims the recorder at once: a
// second start, a stop and the status see a recording from then on. What it
// answers waits for the device (or the audio server) to run, which a hung
// server can stretch to the start's time limit; it is handed what to do with
// that answer (the file's path once the stream runs, or why it did not) and
// holds no thread while it waits.
using PendingStart = std::function<void(Then<std::string>)>;

// The stops hold no thread either while the file is finished. A stop that
// comes while its start still waits for the device waits for the start's
// outcome: it then stops the recording that runs, or answers the start's
// error. What it answers is true once it is given: the path of a file that
// stays, with the length recorded.
Result<PendingStart> start_audio_recording(shell::Application& app);
void stop_audio_recording(Then<RecordingStatus> then);
Result<RecordingStatus> stop_audio_recording();  // the same, waiting here
Result<bool> toggle_pause_recording();
Result<RecordingStatus> get_recording_status();

Result<PendingStart> start_system_audio_recording(shell::Application& app, std::optional<bool> want_video);
void stop_system_audio_recording(Then<SystemAudioStatus> then);
Result<SystemAudioStatus> stop_system_audio_recording();  // the same, waiting here
Result<SystemAudioStatus> get_system_audio_status();

Result<std::string> start_screen_recording(shell::Application& app, std::string mode, std::optional<RegionRect> rect,
                                           std::optional<int64_t> window_id, std::optional<bool> show_clicks);
Result<ScreenRecordStatus> stop_screen_recording(shell::Application& app);
Result<ScreenRecordStatus> get_screen_recording_status();

Result<std::vector<DisplayInfo>> list_displays(shell::Application& app);
Status open_region_selector(shell::Application& app, std::optional<uint64_t> display_index);
Status close_region_selector(shell::Application& app);
Result<std::string> take_screenshot(shell::Application& app, std::string mode);

Status delete_local_file(std::string file_path);
// What refuses an upload before it starts (the file, the URL, the content
// type): quick, so a refusal never waits behind uploads that stall.
Status check_upload(const std::string& file_path, const std::string& upload_url, const std::string& content_type);
// The upload itself; it checks again, as the file may have changed while
// the upload waited for its turn.
Status upload_file_to_presigned_url(std::string file_path, std::string upload_url, std::string content_type);

}  // namespace capture
