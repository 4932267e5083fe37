#pragma once
// Bounds for the tools the agent commands start. They run while the command
// interface waits, so none may hold it for long or fill memory.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/child_process.h"

namespace agent {

inline constexpr std::chrono::seconds kToolTimeLimit{10};
inline constexpr size_t kToolOutputCap = 4 * 1024 * 1024;  // per stream

inline child_process::Options tool_options() {
  child_process::Options o;
  o.timeout = kToolTimeLimit;
  o.max_output = kToolOutputCap;
  return o;
}

// A NUL would cut an argument short on its way to the program ("-exec\0x"
// arriving as "-exec"), so such a call never starts.
inline bool has_nul(const std::string& command, const std::vector<std::string>& args) {
  if (command.find('\0') != std::string::npos) return true;
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return true;
  return false;
}
inline constexpr const char* kNulText = "nul byte found in provided data";

inline std::string timed_out_text(const std::string& program) {
  return program + " did not finish within " + std::to_string(kToolTimeLimit.count()) + " seconds and was stopped";
}

}  // namespace agent
