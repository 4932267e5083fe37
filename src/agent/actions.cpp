// The assistant's on-screen input actions, which this platform does not offer.
#include "agent/commands.h"

namespace agent {

namespace {
constexpr const char* kActionsUnsupported = "computer-use actions are macOS-only";
}

Status agent_click(double, double, std::optional<std::string>, std::optional<bool>,
                   std::optional<std::vector<std::string>>) {
  return fail(kActionsUnsupported);
}

Status agent_mouse_move(double, double) { return fail(kActionsUnsupported); }

Status agent_key_press(std::vector<std::string>) { return fail(kActionsUnsupported); }

Status agent_type_text(std::string) { return fail(kActionsUnsupported); }

}  // namespace agent
