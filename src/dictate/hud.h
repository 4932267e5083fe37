#pragma once
// The dictation HUD window. Nothing here shows it; dictation only hides it.
namespace shell {
class Application;
}

namespace dictate {

inline constexpr const char* kHudLabel = "dictate-hud";

// Hides the HUD window when the application has one; never fails. Any
// thread: the window itself is touched on the main thread.
void hide_hud(shell::Application& app);

}  // namespace dictate
