#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace shell::plugins {

// "plugin:autostart|enable|disable|is_enabled": launch at login through an
// XDG autostart entry that starts this executable with the given arguments.
class AutostartPlugin final : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }
  bool handle(Application& app, std::string_view command, Invoke& call) override;

  // $XDG_CONFIG_HOME/autostart/<identifier>.desktop
  static std::filesystem::path entry_path(const std::string& identifier);

 private:
  std::vector<std::string> args_;
};

}  // namespace shell::plugins
