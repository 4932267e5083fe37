#include "capture/screenshot.h"

#include "capture/commands.h"
#include "common/paths.h"

namespace capture {

Result<std::string> take_screenshot_now() {
  if (auto dir = paths::ensure_app_data_dir(); !dir) return fail(dir.error());
  return fail("Screenshots aren't supported on Linux yet");
}

Result<std::string> take_screenshot(shell::Application&, std::string) { return take_screenshot_now(); }

}  // namespace capture
