#pragma once
// What the session and model commands draw on: the capture, the speech
// model, the paste and the HUD. The commands use the desktop's; tests put
// fakes in their place.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "dictate/foreground.h"
#include "dictate/keyboard.h"
#include "dictate/records.h"
#include "dictate/session.h"
#include "dictate/whisper.h"

namespace shell {
class Application;
}

namespace dictate {

struct Services {
  std::function<Status()> start_capture;
  std::function<Result<std::vector<float>>()> drain_capture;  // 16 kHz mono
  std::function<Status()> cancel_capture;
  std::function<Result<std::filesystem::path>()> model_path;
  whisper::ModelStore* model = nullptr;
  std::function<PasteResult(std::string, const ForegroundSnapshot&, uint64_t)> paste;
  std::function<void()> hide_hud;
  std::function<void(std::chrono::milliseconds)> wait;
};

Services desktop_services(shell::Application& app);

// The command bodies over given services.
Result<DictateStopResult> stop_and_paste(DictateSession& session, const Services& services,
                                         std::optional<uint64_t> restore_clipboard_ms);
Status cancel_session(DictateSession& session, const Services& services);
Status live_stop_session(DictateSession& session, const Services& services);
bool session_active(DictateSession& session);

ModelStatus model_status(const Services& services);
Status warmup_model(const Services& services);
// Loads the model and starts the capture; then, once the recording's
// length has passed, drains and transcribes it. test_transcribe does both
// around `services.wait`.
Result<TestRecording> start_test_transcription(const Services& services, uint64_t duration_secs);
Result<TranscribeResult> finish_test_transcription(const Services& services, const TestRecording& recording);
Result<TranscribeResult> test_transcribe(const Services& services, uint64_t duration_secs);

// Super+S, the desktop's own dictation shortcut.
Result<bool> press_dictation_shortcut(const keyboard::Opener& open_keyboard);

}  // namespace dictate
