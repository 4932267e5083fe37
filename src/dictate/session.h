#pragma once
// The dictation session: the application that had the focus when dictation
// began, and when it began. Empty means no session.
#include <chrono>
#include <optional>

#include "common/guarded.h"
#include "dictate/foreground.h"

namespace dictate {

struct DictateInner {
  // Present while a dictation session is active.
  std::optional<ForegroundSnapshot> foreground;
  // The origin of the recording's duration.
  std::optional<std::chrono::steady_clock::time_point> started_at;
};

// One per process, registered as managed state before any command runs.
struct DictateSession {
  Guarded<DictateInner> inner;
};

}  // namespace dictate
