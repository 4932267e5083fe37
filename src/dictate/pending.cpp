// Command bodies whose subsystem parts are still being built. Each answers a
// plain error rather than pretending to work; the file shrinks as they land.
#include "dictate/commands.h"

namespace dictate {

static std::unexpected<std::string> not_built(const char* command) {
  return fail(std::string(command) + " is not built yet");
}

float dictate_current_rms() { return 0.0f; }
uint64_t dictate_current_duration_ms() { return 0; }
Status dictate_stream_start(shell::Application&, std::string) { return not_built("dictate_stream_start"); }
Status dictate_stream_stop() { return not_built("dictate_stream_stop"); }

}  // namespace dictate
