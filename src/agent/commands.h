#pragma once
// The agent commands: allow-listed inspection tools, file search, and the
// assistant's on-screen actions.
#include <optional>
#include <string>
#include <vector>

#include "agent/records.h"
#include "common/result.h"

namespace agent {

Result<AgentCommandOutput> agent_run_command(std::string command, std::vector<std::string> args);
Result<std::vector<std::string>> agent_search_files(std::string query, std::optional<uint64_t> max_results);
Result<ScreenCapture> agent_capture_screen();
Status agent_click(double x, double y, std::optional<std::string> button, std::optional<bool> double_click,
                   std::optional<std::vector<std::string>> keys);
Status agent_mouse_move(double x, double y);
Status agent_key_press(std::vector<std::string> keys);
Status agent_type_text(std::string text);

}  // namespace agent
