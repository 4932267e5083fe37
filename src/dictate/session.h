#pragma once
// The dictation session: the application that had the focus when dictation
// began, and when it began. Empty means no session.
#include <chrono>
#include <optional>

#include "common/guarded.h"
#include "dictate/foreground.h"

namespace dictate {

struct SessionData {
  std::optional<ForegroundSnapshot> snapshot;
  std::optional<std::chrono::steady_clock::time_point> started;
};

struct DictateSession {
  Guarded<SessionData> data;
};

}  // namespace dictate
