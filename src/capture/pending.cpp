// Command bodies whose subsystem parts are still being built. Each answers a
// plain error rather than pretending to work; the file shrinks as they land.
#include "capture/commands.h"

namespace capture {

static std::unexpected<std::string> not_built(const char* command) {
  return fail(std::string(command) + " is not built yet");
}

Result<std::string> start_screen_recording(shell::Application&, std::string, std::optional<RegionRect>,
                                           std::optional<int64_t>, std::optional<bool>) {
  return not_built("start_screen_recording");
}
Result<ScreenRecordStatus> stop_screen_recording(shell::Application&) { return not_built("stop_screen_recording"); }
Result<ScreenRecordStatus> get_screen_recording_status() { return not_built("get_screen_recording_status"); }
Result<std::vector<DisplayInfo>> list_displays(shell::Application&) { return not_built("list_displays"); }
Status open_region_selector(shell::Application&, std::optional<uint64_t>) { return not_built("open_region_selector"); }
Status close_region_selector(shell::Application&) { return not_built("close_region_selector"); }
Result<std::string> take_screenshot(shell::Application&, std::string) { return not_built("take_screenshot"); }

}  // namespace capture
