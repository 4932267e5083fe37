#pragma once
// Desktop notifications over org.freedesktop.Notifications. Posting needs no
// permission on this desktop, so the permission commands answer granted.
// Action types are not offered here: "register_action_types" is unknown.
#include "shell/plugin.h"

namespace shell::plugins {

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  bool handle(Application& app, std::string_view command, Invoke& call) override;
};

}  // namespace shell::plugins
