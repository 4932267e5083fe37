#pragma once
// A count of the recordings begun since start, for whoever waits for one:
// the tray's tooltip loop sleeps while nothing records and wakes when a
// recorder claims its record.
#include <cstdint>

namespace capture {

uint64_t recording_starts();

// Called by a recorder once its start has claimed the record.
void note_recording_start();

// Blocks until recording_starts() is no longer `seen`.
void wait_for_recording_start(uint64_t seen);

}  // namespace capture
