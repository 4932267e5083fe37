// The assistant's screen capture, which this platform does not offer.
#include "agent/commands.h"

namespace agent {

Result<ScreenCapture> agent_capture_screen() { return fail("computer-use screen capture is macOS-only"); }

}  // namespace agent
