#include "dictate/hud.h"

#include "dictate/commands.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/window.h"

namespace dictate {

void hide_hud(shell::Application& app) {
  shell::run_on_main_and_wait([&app] {
    if (shell::Window* hud = app.window(kHudLabel)) hud->hide();
  });
}

Status dictate_hud_drag(shell::Window& window) {
  if (!window.start_drag()) return fail("start_dragging failed: no pointer device to drag with");
  return {};
}

}  // namespace dictate
