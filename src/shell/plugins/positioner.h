#pragma once
#include <optional>
#include <string>

#include "common/json.h"
#include "shell/plugin.h"

namespace shell::plugins {

// "plugin:positioner|move_window" and "|move_window_constrained"
// {position}: moves the calling window to a well-known place on its monitor's
// work area. `position` is a name ("TopLeft", "TopRight", "BottomLeft",
// "BottomRight", "TopCenter", "BottomCenter", "LeftCenter", "RightCenter",
// "Center") or its index 0-8. Places next to the tray are refused: the
// indicator does not tell where it sits. "set_tray_icon_state" is accepted and
// changes nothing, for the same reason.
class PositionerPlugin final : public Plugin {
 public:
  enum class Place { TopLeft, TopRight, BottomLeft, BottomRight, TopCenter, BottomCenter, LeftCenter, RightCenter, Center };
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };

  std::string_view name() const override { return "positioner"; }
  bool handle(Application& app, std::string_view command, Invoke& call) override;

  static Result<Place> read_place(const Json& position);
  // Top-left corner of a window of `size` placed in `area`.
  static std::pair<int, int> place(Place where, const Box& area, int width, int height);
};

}  // namespace shell::plugins
