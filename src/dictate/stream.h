#pragma once
// The live dictation session slot: at most one session thread is known at a
// time, from start until stop (also after it ended by itself).
#include <string>

#include "common/result.h"
#include "dictate/stream_protocol.h"

namespace dictate::stream {

// Takes the slot and starts the "dictate-stream" thread against the
// endpoint URL; answers as soon as the thread exists. Fails with
// "A dictation session is already running" while the slot is taken.
Status start(EventSink sink, std::string token);
// Signals the session, waits for its thread (about 2 s at most) and frees
// the slot; succeeds also when there was none.
Status stop();

}  // namespace dictate::stream
