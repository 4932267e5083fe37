// Dictation capture is still being built; these answer plain errors (or the
// neutral values of the polling calls) until it lands.
#include "dictate/audio.h"

namespace dictate::audio {

Status start() { return fail("dictation capture is not built yet"); }
Result<std::vector<float>> stop_and_drain() { return fail("dictation capture is not built yet"); }
Status cancel() { return {}; }
float current_rms() { return 0.0f; }
uint64_t current_duration_ms() { return 0; }

}  // namespace dictate::audio
