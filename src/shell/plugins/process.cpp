#include "shell/plugins/process.h"

#include "shell/application.h"
#include "shell/main_thread.h"

namespace shell::plugins {

bool ProcessPlugin::handle(Application& app, std::string_view command, Invoke& call) {
  if (command != "restart") return false;
  call.responder.resolve(nullptr);
  // Let the answer reach the page before the loop ends.
  post_to_main([&app] { app.restart(); });
  return true;
}

}  // namespace shell::plugins
