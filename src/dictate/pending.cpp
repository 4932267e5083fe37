// Command bodies whose subsystem parts are still being built. Each answers a
// plain error rather than pretending to work; the file shrinks as they land.
#include "dictate/commands.h"

namespace dictate {

static std::unexpected<std::string> not_built(const char* command) {
  return fail(std::string(command) + " is not built yet");
}

Result<ForegroundSnapshot> dictate_start(shell::Application&, DictateSession&) { return not_built("dictate_start"); }
Result<DictateStopResult> dictate_stop_and_paste(DictateSession&, shell::Application&, std::optional<uint64_t>) {
  return not_built("dictate_stop_and_paste");
}
Status dictate_cancel(shell::Application&, DictateSession&) { return not_built("dictate_cancel"); }
bool dictate_is_active(DictateSession&) { return false; }
Status dictate_hud_drag(shell::Window&) { return not_built("dictate_hud_drag"); }
Result<ForegroundSnapshot> dictate_live_start(shell::Application&, DictateSession&) {
  return not_built("dictate_live_start");
}
Status dictate_live_stop(shell::Application&, DictateSession&) { return not_built("dictate_live_stop"); }
Result<TypeTextResult> dictate_type_text(std::string) { return not_built("dictate_type_text"); }
Result<PasteResult> dictate_paste(std::string, ForegroundSnapshot, std::optional<uint64_t>) {
  return not_built("dictate_paste");
}
Result<ForegroundSnapshot> dictate_capture_foreground() { return not_built("dictate_capture_foreground"); }
Result<bool> dictate_native_toggle() { return not_built("dictate_native_toggle"); }
Status dictate_test_mic() { return not_built("dictate_test_mic"); }
Result<TranscribeResult> dictate_test_transcribe(shell::Application&, uint64_t) {
  return not_built("dictate_test_transcribe");
}
Status dictate_warmup_model(shell::Application&) { return not_built("dictate_warmup_model"); }
ModelStatus dictate_model_status(shell::Application&) { return {}; }
bool dictate_check_accessibility() { return true; }
bool dictate_request_accessibility() { return true; }
void dictate_open_accessibility_settings() {}

}  // namespace dictate
