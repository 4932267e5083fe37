#pragma once
// The meeting detection commands.
#include "common/result.h"
#include "meeting/records.h"

namespace shell {
class Application;
}

namespace meeting {

// Fails only when the detector's thread cannot be started.
Status start_meeting_detection(shell::Application& app);
void stop_meeting_detection();
bool get_meeting_detection_status();
// One scan on the calling thread; emits nothing and never fails.
DetectionScan test_meeting_detection_once();

}  // namespace meeting
