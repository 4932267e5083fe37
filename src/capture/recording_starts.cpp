#include "capture/recording_starts.h"

#include <condition_variable>
#include <mutex>

namespace capture {

namespace {

struct Starts {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t count = 0;
};

// Never destroyed: the tooltip thread may still wait on it at exit.
Starts& starts() {
  static auto* s = new Starts();
  return *s;
}

}  // namespace

uint64_t recording_starts() {
  std::lock_guard lock(starts().mutex);
  return starts().count;
}

void note_recording_start() {
  {
    std::lock_guard lock(starts().mutex);
    ++starts().count;
  }
  starts().changed.notify_all();
}

void wait_for_recording_start(uint64_t seen) {
  std::unique_lock lock(starts().mutex);
  starts().changed.wait(lock, [&] { return starts().count != seen; });
}

}  // namespace capture
