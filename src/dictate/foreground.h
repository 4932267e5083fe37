#pragma once
// The application that had the focus when dictation began.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace dictate {

struct ForegroundSnapshot {
  int32_t pid = 0;
  std::optional<std::string> bundle_id;
  std::optional<std::string> title;
  std::optional<int64_t> hwnd;
  uint64_t captured_at_ms = 0;
};

Json to_json(const ForegroundSnapshot& s);
// From an object by key or a five-element array in order; the error is the
// reader's message ("missing field `pid`", "invalid length 4, expected ...").
Result<ForegroundSnapshot> foreground_snapshot_from_json(const Json& value);

// This platform can neither take a snapshot nor bring its application back.
inline constexpr const char* kForegroundCaptureUnsupported = "Foreground capture not implemented on this platform";
inline constexpr const char* kForegroundRestoreUnsupported = "Foreground restore not implemented on this platform";

// Brings the snapshot's application to the front; answers the text the paste
// reports after it.
std::string restore_foreground(const ForegroundSnapshot& snapshot);

}  // namespace dictate
