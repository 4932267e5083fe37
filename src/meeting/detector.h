#pragma once
// The background meeting detector: while on, one loop scans the desktop every
// poll period and reports ticks, detected meetings and their ends as events.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "meeting/records.h"

namespace meeting {

inline constexpr std::chrono::seconds kPollPause{3};
inline constexpr uint32_t kQuietPollLines = 3;

// "<platform>:<title>"; the URL is not part of a meeting's identity.
std::string meeting_key(const DetectedMeeting& m);

// What one loop remembers from poll to poll, and what each poll means.
class MeetingTracker {
 public:
  struct Step {
    std::optional<DetectedMeeting> detected;  // emit "meeting-detected"
    bool ended = false;                       // emit "meeting-ended"
    std::optional<std::string> line;          // diagnostic for standard error
  };
  Step observe(const DetectionScan& scan);

 private:
  std::optional<std::string> current_key_;
  bool missed_once_ = false;
  uint32_t quiet_polls_ = 0;
};

using EventSink = std::function<void(const std::string& event, const Json& payload)>;

// What the detector draws on; tests replace any of them.
struct DetectorHooks {
  std::function<DetectionScan()> scan = {};                 // every loop's scan
  // Empty `scan`: makes the scan of one loop, at its start. Empty too: a
  // WindowScanner of the loop's own.
  std::function<std::function<DetectionScan()>()> loop_scan = {};
  std::function<void(const std::string& line)> log = {};   // empty: standard error
  // The pause after a poll; it may end early once `cancelled()` holds.
  // Empty: a real pause of kPollPause that a stop or restart cuts short.
  std::function<void(const std::function<bool()>& cancelled)> pause = {};
  // Runs a loop on a new thread. Empty: a detached std::thread.
  std::function<void(std::function<void()> loop)> spawn = {};
};

class Detector {
 public:
  explicit Detector(DetectorHooks hooks = {});
  ~Detector();

  // Switches detection on with a fresh loop; nothing when it is on already.
  // Fails only when no thread can be started (detection stays off).
  Status start(EventSink sink);
  // Switches detection off; the loop leaves at its next check.
  void stop();
  bool running() const;
  // Loops that have not left yet (a stopped one may still be pausing).
  int live_loops() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace meeting
