#pragma once
// One running instance per user session, over the session bus. The first
// process owns a well-known name; a later one hands its command line and
// working directory to the owner, waits for the answer and exits with status
// 0, before any window or tray icon exists.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace shell::plugins {

class SingleInstancePlugin final : public Plugin {
 public:
  // Runs on the bus thread of the running instance, before the hand-over is
  // answered: the second process's arguments (program first) and its working
  // directory ("" when unknown).
  using Handler = std::function<void(Application&, std::vector<std::string> args, std::string cwd)>;

  explicit SingleInstancePlugin(Handler handler);
  ~SingleInstancePlugin() override;

  std::string_view name() const override { return ""; }
  Status init(Application& app) override;
  // Gives the name up before the shell's restart, so the new image can claim it.
  void shutdown(Application& app) override;

  // The bus name the instance owns, derived from the application identifier.
  static std::string bus_name(const std::string& identifier);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell::plugins
