// What this platform answers for the dictation family's start commands and
// its accessibility and settings requests: it needs no permission, has no
// settings pages to open, and cannot take a foreground snapshot.
#include "dictate/commands.h"

namespace dictate {

Result<ForegroundSnapshot> dictate_start(shell::Application&, DictateSession&) {
  return fail(kForegroundCaptureUnsupported);
}

Result<ForegroundSnapshot> dictate_live_start(shell::Application&, DictateSession&) {
  return fail("Live mode is only supported on macOS in v1");
}

bool dictate_check_accessibility() { return true; }
bool dictate_request_accessibility() { return true; }
void dictate_open_accessibility_settings() {}

}  // namespace dictate
