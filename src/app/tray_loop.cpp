#include "app/tray_loop.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "capture/commands.h"
#include "capture/recording_starts.h"
#include "shell/application.h"
#include "shell/window.h"

namespace app {

int64_t whole_seconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  // 2^63 is the first double above the largest int64.
  if (seconds >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (seconds <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(seconds);  // truncates toward zero
}

// At least two characters, a sign counting as one: 7 -> "07", -5 -> "-5".
static std::string two_digits(int64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(n));
  return text;
}

std::string recording_text(std::string_view label, int64_t seconds) {
  return "\u25CF " + std::string(label) + " recording \u00B7 " + two_digits(seconds / 60) + ":" +
         two_digits(seconds % 60);
}

std::string tooltip_text(const Result<capture::ScreenRecordStatus>& screen, const Result<capture::RecordingStatus>& mic,
                         const Result<capture::SystemAudioStatus>& system_audio) {
  if (screen && screen->is_recording) return recording_text("Screen", whole_seconds(screen->duration_seconds));
  if (mic && mic->is_recording) return recording_text("Mic", whole_seconds(mic->duration_seconds));
  if (system_audio && system_audio->is_recording)
    return recording_text("System audio", whole_seconds(system_audio->duration_seconds));
  return kIdleTooltip;
}

// While something records, one pass a second. Once a pass finds nothing
// recording it has set the idle text, and the loop sleeps until a recorder
// starts; the pass after that comes at once, so the tooltip names a new
// recording within a second of its start without the loop waking every
// second of an idle day.
void tray_tooltip_loop(shell::Application& app) {
  bool woken = false;
  for (;;) {
    if (!woken) std::this_thread::sleep_for(std::chrono::seconds(1));
    woken = false;
    uint64_t starts = capture::recording_starts();
    std::shared_ptr<shell::TrayIcon> tray = app.tray_by_id(kTrayId);
    if (!tray) continue;
    // All three, in this order, every pass.
    auto screen = capture::get_screen_recording_status();
    auto mic = capture::get_recording_status();
    auto system_audio = capture::get_system_audio_status();
    (void)tray->set_tooltip(tooltip_text(screen, mic, system_audio));
    tray.reset();
    auto recording = [](const auto& status) { return status && status->is_recording; };
    if (!recording(screen) && !recording(mic) && !recording(system_audio)) {
      capture::wait_for_recording_start(starts);
      woken = true;
    }
  }
}

ClickAction tray_click_action(const shell::TrayEvent& event, bool visible, std::optional<bool> focused) {
  using E = shell::TrayEvent;
  if (event.kind != E::Kind::Click || event.button != E::Button::Left || event.state != E::ButtonState::Up)
    return ClickAction::None;
  if (!focused) return ClickAction::Show;
  return visible && *focused ? ClickAction::Hide : ClickAction::Show;
}

void on_tray_click(shell::Application& app, shell::TrayIcon&, const shell::TrayEvent& event) {
  shell::Window* main = app.window("main");
  if (!main) return;
  switch (tray_click_action(event, main->visible(), main->focused())) {
    case ClickAction::None: break;
    case ClickAction::Hide: main->hide(); break;
    case ClickAction::Show: show_main_window(*main); break;
  }
}

void show_main_window(shell::Window& window) {
  window.unminimize();
  window.show();
  window.focus();
}

}  // namespace app
