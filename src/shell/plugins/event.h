#pragma once
#include "shell/plugin.h"

namespace shell::plugins {

// "plugin:event|…": pages send events to every window (or one, by label).
// Listening happens in the page itself; listen/unlisten are answered for
// pages that call them anyway.
class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  bool handle(Application& app, std::string_view command, Invoke& call) override;
};

}  // namespace shell::plugins
