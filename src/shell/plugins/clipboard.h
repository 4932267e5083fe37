#pragma once
#include "shell/plugin.h"

namespace shell::plugins {

// "plugin:clipboard-manager|write_text" {text}: puts text on the standard
// clipboard (not the primary selection). Reading is not offered to pages.
class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }
  bool handle(Application& app, std::string_view command, Invoke& call) override;
};

}  // namespace shell::plugins
