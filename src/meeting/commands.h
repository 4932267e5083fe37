#pragma once
// The meeting detection commands.
#include "common/result.h"
#include "meeting/records.h"

namespace shell {
class Application;
}

namespace meeting {

Status start_meeting_detection(shell::Application& app);
void stop_meeting_detection();
bool get_meeting_detection_status();
Result<DetectionScan> test_meeting_detection_once();

}  // namespace meeting
