#include "app/setup.h"

#include "shell/window.h"

namespace app {

Status setup_app(shell::Application& app) {
  // Closing the main window hides it: the app lives in the tray.
  if (shell::Window* main = app.window("main")) {
    main->set_close_handler([main] {
      main->hide();
      return true;
    });
  }
  return {};
}

}  // namespace app
