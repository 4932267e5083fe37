#pragma once
// The tray icon's behaviours: a tooltip that names the recording in progress
// (rewritten once a second while something records) and a click that toggles the main window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/records.h"
#include "common/result.h"
#include "shell/tray.h"

namespace shell {
class Application;
class Window;
}  // namespace shell

namespace app {

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kIdleTooltip = "Tally Fern AI";

// Seconds truncated toward zero; NaN is 0 and the ends of the range saturate.
int64_t whole_seconds(double seconds);

// "● {label} recording · {MM}:{SS}"
std::string recording_text(std::string_view label, int64_t whole_seconds);

// The first recording source of screen, microphone and system audio names the
// tooltip; an error counts as not recording. Nothing recording: the idle text.
std::string tooltip_text(const Result<capture::ScreenRecordStatus>& screen,
                         const Result<capture::RecordingStatus>& mic,
                         const Result<capture::SystemAudioStatus>& system_audio);

// The tooltip thread's body: one pass a second while something records; at
// rest it waits for a recording to start.
[[noreturn]] void tray_tooltip_loop(shell::Application& app);

enum class ClickAction { None, Hide, Show };
// What a tray event does to the main window. `focused` is none when the
// focus could not be asked.
ClickAction tray_click_action(const shell::TrayEvent& event, bool visible, std::optional<bool> focused);

void on_tray_click(shell::Application& app, shell::TrayIcon& tray, const shell::TrayEvent& event);

// Unminimizes, shows and focuses the window (main thread).
void show_main_window(shell::Window& window);

}  // namespace app
