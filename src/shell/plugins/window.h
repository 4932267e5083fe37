#pragma once
#include "shell/plugin.h"

namespace shell::plugins {

// "plugin:window|…": show, hide, focus and close a window, and the queries
// the page makes about one. Each command acts on the window named by the
// `label` argument, or on the calling window when there is none. Sizes and
// positions are physical pixels: {width, height} and {x, y}.
class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(Application& app, std::string_view command, Invoke& call) override;
};

}  // namespace shell::plugins
