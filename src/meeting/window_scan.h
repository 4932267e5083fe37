#pragma once
// One look at the desktop's top-level windows for a running meeting.
#include <cstdint>
#include <memory>

#include "meeting/records.h"

namespace meeting {

// Scans again and again over one X connection, for a detector loop's life.
// The connection is opened at the first scan and opened anew after it fails
// (the server went away or dropped us). The owner process name of each
// listed window is read once and kept while the window stays listed with the
// same pid and that process lives; titles and pids are read at every scan.
// One thread at a time.
class WindowScanner {
 public:
  // `remember_owners` false: every owner name is read at every scan, with
  // nothing held for it (for a scanner used once).
  explicit WindowScanner(bool remember_owners = true);
  ~WindowScanner();
  WindowScanner(const WindowScanner&) = delete;
  WindowScanner& operator=(const WindowScanner&) = delete;

  // Never fails: with no server, no client list or no usable window it
  // answers the empty scan.
  DetectionScan scan();

  // How many X connections were opened so far, and how many owner process
  // names were read from /proc.
  uint64_t connections_opened() const;
  uint64_t process_reads() const;
  // The open connection's socket, -1 when there is none.
  int connection_fd() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// One scan on a connection of its own, closed before it answers; keeps
// nothing between calls.
DetectionScan scan_active_meeting();

}  // namespace meeting
