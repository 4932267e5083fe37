#pragma once
// One look at the desktop's top-level windows for a running meeting.
#include "meeting/records.h"

namespace meeting {

// Connects to the X server named by DISPLAY, walks the window manager's
// client list in order and stops at the first meeting window. Never fails:
// with no server, no client list or no usable window it answers the empty scan.
DetectionScan scan_active_meeting();

}  // namespace meeting
