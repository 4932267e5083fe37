#pragma once
// The dictation commands, called by the command dispatcher with their
// decoded arguments.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "dictate/foreground.h"
#include "dictate/records.h"
#include "dictate/session.h"

namespace shell {
class Application;
class Window;
}  // namespace shell

namespace dictate {

Result<ForegroundSnapshot> dictate_start(shell::Application& app, DictateSession& session);
Result<DictateStopResult> dictate_stop_and_paste(DictateSession& session, shell::Application& app,
                                                 std::optional<uint64_t> restore_clipboard_ms);
Status dictate_cancel(shell::Application& app, DictateSession& session);
bool dictate_is_active(DictateSession& session);
float dictate_current_rms();
uint64_t dictate_current_duration_ms();
Status dictate_hud_drag(shell::Window& window);
Result<ForegroundSnapshot> dictate_live_start(shell::Application& app, DictateSession& session);
Status dictate_live_stop(shell::Application& app, DictateSession& session);
Status dictate_stream_start(shell::Application& app, std::string token);
Status dictate_stream_stop();
Result<TypeTextResult> dictate_type_text(std::string text);
Result<PasteResult> dictate_paste(std::string text, ForegroundSnapshot snapshot,
                                  std::optional<uint64_t> restore_clipboard_ms);
Result<ForegroundSnapshot> dictate_capture_foreground();
Result<bool> dictate_native_toggle();
Status dictate_test_mic();
// The test transcription in two steps around its recording wait, which
// the caller waits out without holding a thread.
Result<TestRecording> dictate_test_transcribe_start(shell::Application& app, uint64_t duration_secs);
Result<TranscribeResult> dictate_test_transcribe_finish(shell::Application& app, const TestRecording& recording);
Status dictate_warmup_model(shell::Application& app);
ModelStatus dictate_model_status(shell::Application& app);
bool dictate_check_accessibility();
bool dictate_request_accessibility();
void dictate_open_accessibility_settings();

}  // namespace dictate
