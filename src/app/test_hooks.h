#pragma once
// Test builds only: hooks the end-to-end tests use to reach what no page
// command exposes (an event sent from a pool thread).
#include "shell/plugin.h"

namespace app {

class TestHooksPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "test"; }
  bool handle(shell::Application& app, std::string_view command, shell::Invoke& call) override;
};

}  // namespace app
