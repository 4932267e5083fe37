#pragma once
// A plug-in adds commands in its namespace ("plugin:<name>|<command>") and may
// hook into start-up and window creation.
#include <string_view>

#include "common/result.h"
#include "shell/invoke.h"

namespace shell {

class Application;
class Window;

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The namespace the page reaches it by; empty for plug-ins without commands.
  virtual std::string_view name() const = 0;
  // While the application is built, before any window exists. An error ends
  // start-up. A plug-in may end the process here (the single-instance one).
  virtual Status init(Application&) { return {}; }
  // After the event loop reports ready and the declared windows exist.
  virtual void ready(Application&) {}
  // A command of this namespace that passed the permission check. Answer
  // false when the command is unknown.
  virtual bool handle(Application&, std::string_view /*command*/, Invoke&) { return false; }
  // Before the process ends for a restart.
  virtual void shutdown(Application&) {}
};

}  // namespace shell
