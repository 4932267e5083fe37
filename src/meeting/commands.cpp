#include "meeting/commands.h"

#include "meeting/detector.h"
#include "meeting/window_scan.h"
#include "shell/application.h"

namespace meeting {

namespace {

// One detector for the process; it lives as long as the program.
Detector& process_detector() {
  static Detector* detector = new Detector();
  return *detector;
}

}  // namespace

Status start_meeting_detection(shell::Application& app) {
  return process_detector().start([&app](const std::string& event, const Json& payload) { app.emit(event, payload); });
}

void stop_meeting_detection() { process_detector().stop(); }

bool get_meeting_detection_status() { return process_detector().running(); }

DetectionScan test_meeting_detection_once() { return scan_active_meeting(); }

}  // namespace meeting
