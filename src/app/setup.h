#pragma once
#include "shell/application.h"

namespace app {
// Runs once when the event loop is ready, after the main window exists.
Status setup_app(shell::Application& app);
}  // namespace app
