#pragma once
// Waits that hold no thread. A recorder's start and stop wait for a device
// or an audio server that may hang; those waits must not take a worker that
// other commands need. Each wait's continuation runs once, on the worker
// pool, when its condition holds (the owner says when something changed) or
// when its time is up, whichever comes first.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "common/result.h"

namespace capture {

// What a wait that holds no thread calls with its outcome, once.
template <class T>
using Then = std::function<void(Result<T>)>;

class AsyncWaits {
 public:
  AsyncWaits() = default;
  AsyncWaits(const AsyncWaits&) = delete;
  AsyncWaits& operator=(const AsyncWaits&) = delete;

  // Both with the owner's lock held. `ready` is only ever called with that
  // lock held; `then` runs without it, and looks at the state itself (the
  // condition may hold, or the time is up).
  void add(std::function<bool()> ready, std::chrono::steady_clock::duration timeout, std::function<void()> then);
  // After a change that may end a wait.
  void changed();

 private:
  struct Waiter;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

// Calls a two-step operation and waits here for its outcome: for tests and
// for callers that may block.
template <class T, class Start>
Result<T> wait_for_outcome(Start&& start) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto outcome = promise->get_future();
  start(Then<T>([promise](Result<T> r) { promise->set_value(std::move(r)); }));
  return outcome.get();
}

}  // namespace capture
