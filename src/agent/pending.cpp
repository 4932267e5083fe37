// Command bodies whose subsystem parts are still being built. Each answers a
// plain error rather than pretending to work; the file shrinks as they land.
#include "agent/commands.h"

namespace agent {

Result<AgentCommandOutput> agent_run_command(std::string, std::vector<std::string>) {
  return fail("agent_run_command is not built yet");
}
Result<std::vector<std::string>> agent_search_files(std::string, std::optional<uint64_t>) {
  return fail("agent_search_files is not built yet");
}
Result<ScreenCapture> agent_capture_screen() { return fail("agent_capture_screen is not built yet"); }
Status agent_click(double, double, std::optional<std::string>, std::optional<bool>,
                   std::optional<std::vector<std::string>>) {
  return fail("agent_click is not built yet");
}
Status agent_mouse_move(double, double) { return fail("agent_mouse_move is not built yet"); }
Status agent_key_press(std::vector<std::string>) { return fail("agent_key_press is not built yet"); }
Status agent_type_text(std::string) { return fail("agent_type_text is not built yet"); }

}  // namespace agent
