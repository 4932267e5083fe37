// Command bodies whose subsystem parts are still being built. Each answers a
// plain error rather than pretending to work; the file shrinks as they land.
#include "meeting/commands.h"

namespace meeting {

Status start_meeting_detection(shell::Application&) { return fail("start_meeting_detection is not built yet"); }
void stop_meeting_detection() {}
bool get_meeting_detection_status() { return false; }
Result<DetectionScan> test_meeting_detection_once() { return fail("test_meeting_detection_once is not built yet"); }

}  // namespace meeting
