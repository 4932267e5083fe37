#pragma once
// Test builds only: hooks the end-to-end tests use to reach what no page
// command exposes (an event sent from a pool thread, the events the app has
// emitted, the tray icon's state).
#include <memory>

#include "shell/plugin.h"

namespace app {

class TestHooksPlugin final : public shell::Plugin {
 public:
  TestHooksPlugin();
  ~TestHooksPlugin() override;
  std::string_view name() const override { return "test"; }
  Status init(shell::Application& app) override;
  bool handle(shell::Application& app, std::string_view command, shell::Invoke& call) override;

  struct Log;

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace app
