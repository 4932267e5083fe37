#include "capture/async_wait.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <utility>

#include "shell/runtime.h"

namespace capture {

struct AsyncWaits::Waiter {
  explicit Waiter(std::function<bool()> r, std::function<void()> t)
      : ready(std::move(r)), then(std::move(t)) {}
  std::function<bool()> ready;
  std::function<void()> then;
  std::atomic<bool> claimed{false};

  // The first of the condition and the timer runs the continuation.
  void fire() {
    if (claimed.exchange(true)) return;
    boost::asio::post(shell::runtime::workers(), std::exchange(then, nullptr));
  }
};

void AsyncWaits::add(std::function<bool()> ready, std::chrono::steady_clock::duration timeout,
                     std::function<void()> then) {
  auto w = std::make_shared<Waiter>(std::move(ready), std::move(then));
  if (w->ready()) return w->fire();
  waiters_.push_back(w);
  // The timer is never cancelled: a wait that ended first makes it a no-op.
  shell::runtime::after(std::chrono::ceil<std::chrono::milliseconds>(timeout), [w] { w->fire(); });
}

void AsyncWaits::changed() {
  std::erase_if(waiters_, [](const std::shared_ptr<Waiter>& w) {
    if (w->claimed.load()) return true;
    if (!w->ready()) return false;
    w->fire();
    return true;
  });
}

}  // namespace capture
