#pragma once
// The order of one event's sendings and repeats in a page. A sending comes
// through WebKit's connection; a repeat of it ("the sending `id` came again,
// unchanged") on the page's own socket, which may overtake the connection by
// any number of sendings. A repeat is handed over once its sending is the
// latest the page has; one that a newer sending passed is dropped, so that
// no listener gets an older payload after a newer one. Used in the web
// process; no WebKit here.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace shell {

class RepeatOrder {
 public:
  // Repeats kept for sendings still to come; past this the oldest go.
  static constexpr size_t kMaxEarly = 1024;

  // The sending `id` was handed over: answers how many repeats of it came
  // first, to hand over now, after it.
  unsigned sent(uint64_t id) {
    last_ = id;
    unsigned due = 0;
    while (!early_.empty() && early_.front().first <= id) {
      if (early_.front().first == id) due = early_.front().second;
      early_.pop_front();
    }
    return due;
  }

  // A repeat of the sending `id` came: true to hand it over now.
  bool repeated(uint64_t id) {
    if (id == last_) return true;
    if (id < last_) return false;
    // Numbers only grow on the app's side: a repeat for a later sending
    // than the last kept one is a new entry, else it is that entry's.
    if (!early_.empty() && early_.back().first == id) {
      ++early_.back().second;
    } else if (early_.empty() || early_.back().first < id) {
      if (early_.size() == kMaxEarly) early_.pop_front();
      early_.emplace_back(id, 1);
    }
    return false;
  }

 private:
  uint64_t last_ = 0;
  std::deque<std::pair<uint64_t, unsigned>> early_;  // (sending, repeats of it), oldest first
};

}  // namespace shell
