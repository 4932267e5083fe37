#pragma once
#include "shell/plugin.h"

namespace shell::plugins {

// "plugin:process|restart": ends this process and starts the app anew.
class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(Application& app, std::string_view command, Invoke& call) override;
};

}  // namespace shell::plugins
