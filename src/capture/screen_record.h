#pragma once
// The screen recorder. This platform captures no screen content: the record
// stays in its idle state and a start answers that recording is unsupported.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "capture/records.h"
#include "common/guarded.h"
#include "common/result.h"

namespace capture::screen_recorder {

struct State {
  std::optional<std::filesystem::path> path;
  std::optional<std::chrono::steady_clock::time_point> started;
  bool recording = false;
};

// The process-wide record, created on first use.
Guarded<State>& state();

// Creates the data directory where a recording would go, then answers
// "Screen recording isn't supported on Linux yet".
Result<std::string> start();
Result<ScreenRecordStatus> stop();
Result<ScreenRecordStatus> status();

}  // namespace capture::screen_recorder
