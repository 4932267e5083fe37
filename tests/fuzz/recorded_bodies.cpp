// The command bodies that would act on the desktop (the keyring, the
// microphone, PipeWire, X, child processes, the network), swapped for
// recorders: each notes its decoded arguments and answers a plain value.
// The bodies that only answer fixed values are the real ones.
#include "recorded_bodies.h"

#include <mutex>

#include "agent/commands.h"
#include "app/credentials.h"
#include "capture/commands.h"
#include "dictate/commands.h"
#include "meeting/commands.h"

namespace fuzz {

namespace {
std::mutex g_mutex;
std::vector<Json> g_calls;
}  // namespace

void record(std::string_view body, Json args) {
  std::lock_guard lock(g_mutex);
  g_calls.push_back(Json{{"body", body}, {"args", std::move(args)}});
}

std::vector<Json> take_recorded() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_calls, {});
}

}  // namespace fuzz

using fuzz::record;

namespace {
Json opt(const auto& v) { return v ? Json(*v) : Json(); }
Json snapshot_json(const dictate::ForegroundSnapshot& s) { return dictate::to_json(s); }
Json rect_json(const std::optional<capture::RegionRect>& r) {
  return r ? Json::array({r->x, r->y, r->width, r->height}) : Json();
}
}  // namespace

namespace app {
Status set_credential(const std::string& key, const std::string& value) {
  record("set_credential", {key, value});
  return {};
}
Result<std::string> get_credential(const std::string& key) {
  record("get_credential", {key});
  return fail(kNoEntry);
}
Status delete_credential(const std::string& key) {
  record("delete_credential", {key});
  return fail(kNoEntry);
}
}  // namespace app

namespace dictate {
Result<DictateStopResult> dictate_stop_and_paste(DictateSession&, shell::Application&, std::optional<uint64_t> ms) {
  record("dictate_stop_and_paste", {opt(ms)});
  return DictateStopResult{};
}
Status dictate_cancel(shell::Application&, DictateSession&) {
  record("dictate_cancel", {});
  return {};
}
bool dictate_is_active(DictateSession&) { return false; }
float dictate_current_rms() { return 0.25f; }
uint64_t dictate_current_duration_ms() { return 0; }
Status dictate_hud_drag(shell::Window&) {
  record("dictate_hud_drag", {});
  return {};
}
Status dictate_live_stop(shell::Application&, DictateSession&) {
  record("dictate_live_stop", {});
  return {};
}
Status dictate_stream_start(shell::Application&, std::string token) {
  record("dictate_stream_start", {token});
  return {};
}
Status dictate_stream_stop() {
  record("dictate_stream_stop", {});
  return {};
}
Result<TypeTextResult> dictate_type_text(std::string text) {
  record("dictate_type_text", {text});
  return TypeTextResult{.typed = true};
}
Result<PasteResult> dictate_paste(std::string text, ForegroundSnapshot snapshot, std::optional<uint64_t> ms) {
  record("dictate_paste", {text, snapshot_json(snapshot), opt(ms)});
  return PasteResult{.error = "recorded"};
}
Result<bool> dictate_native_toggle() {
  record("dictate_native_toggle", {});
  return true;
}
Status dictate_test_mic() {
  record("dictate_test_mic", {});
  return {};
}
Result<TestRecording> dictate_test_transcribe_start(shell::Application&, uint64_t secs) {
  record("dictate_test_transcribe", {secs});
  return TestRecording{};  // no wait
}
Result<TranscribeResult> dictate_test_transcribe_finish(shell::Application&, const TestRecording&) {
  return TranscribeResult{};
}
Status dictate_warmup_model(shell::Application&) {
  record("dictate_warmup_model", {});
  return {};
}
ModelStatus dictate_model_status(shell::Application&) { return ModelStatus{}; }
}  // namespace dictate

namespace capture {
Result<PendingStart> start_audio_recording(shell::Application&) {
  record("start_audio_recording", {});
  return PendingStart([](Then<std::string> then) { then("/recorded/recording.wav"); });
}
void stop_audio_recording(Then<RecordingStatus> then) {
  record("stop_audio_recording", {});
  then(RecordingStatus{});
}
Result<bool> toggle_pause_recording() {
  record("toggle_pause_recording", {});
  return true;
}
Result<RecordingStatus> get_recording_status() { return RecordingStatus{}; }
Result<PendingStart> start_system_audio_recording(shell::Application&, std::optional<bool> want_video) {
  record("start_system_audio_recording", {opt(want_video)});
  return PendingStart([](Then<std::string> then) { then("/recorded/system_audio.wav"); });
}
void stop_system_audio_recording(Then<SystemAudioStatus> then) {
  record("stop_system_audio_recording", {});
  then(SystemAudioStatus{});
}
Result<SystemAudioStatus> get_system_audio_status() { return SystemAudioStatus{}; }
Result<std::string> start_screen_recording(shell::Application&, std::string mode, std::optional<RegionRect> rect,
                                           std::optional<int64_t> window_id, std::optional<bool> show_clicks) {
  record("start_screen_recording", {mode, rect_json(rect), opt(window_id), opt(show_clicks)});
  return fail("recorded");
}
Result<ScreenRecordStatus> stop_screen_recording(shell::Application&) { return fail("Not recording"); }
Result<ScreenRecordStatus> get_screen_recording_status() { return ScreenRecordStatus{}; }
Result<std::vector<DisplayInfo>> list_displays(shell::Application&) { return std::vector<DisplayInfo>{DisplayInfo{}}; }
Status open_region_selector(shell::Application&, std::optional<uint64_t> index) {
  record("open_region_selector", {opt(index)});
  return {};
}
Status close_region_selector(shell::Application&) {
  record("close_region_selector", {});
  return {};
}
Result<std::string> take_screenshot(shell::Application&, std::string mode) {
  record("take_screenshot", {mode});
  return std::string("/recorded/screenshot.png");
}
Status delete_local_file(std::string path) {
  record("delete_local_file", {path});
  return {};
}
Status check_upload(const std::string&, const std::string&, const std::string&) { return {}; }
Status upload_file_to_presigned_url(std::string path, std::string url, std::string type) {
  record("upload_file_to_presigned_url", {path, url, type});
  return {};
}
}  // namespace capture

namespace meeting {
Status start_meeting_detection(shell::Application&) {
  record("start_meeting_detection", {});
  return {};
}
void stop_meeting_detection() { record("stop_meeting_detection", {}); }
bool get_meeting_detection_status() { return false; }
DetectionScan test_meeting_detection_once() {
  return DetectionScan{DetectedMeeting{"zoom", "Zoom Meeting", std::nullopt}, 0, 1, {"a title"}};
}
}  // namespace meeting

namespace agent {
Result<AgentCommandOutput> agent_run_command(std::string command, std::vector<std::string> args) {
  record("agent_run_command", {command, args});
  return AgentCommandOutput{};
}
Result<std::vector<std::string>> agent_search_files(std::string query, std::optional<uint64_t> max) {
  record("agent_search_files", {query, opt(max)});
  return std::vector<std::string>{};
}
}  // namespace agent
