#pragma once
// One live dictation session: connect, authenticate, stream the dictation
// capture as 20 ms PCM frames and relay the server's results as events,
// until the user stops or the server or the network ends it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "dictate/stream_protocol.h"

namespace dictate::stream {

// A one-shot stop signal between the commands and the session thread. It
// fires on send and equally when the sending end is dropped.
class StopSignal {
 public:
  void fire();
  // Calls `waker` (on the firing thread) once the signal fires, at once when
  // it already has. The waker must not block. An empty one unregisters.
  void on_fire(std::function<void()> waker);

 private:
  std::mutex mutex_;
  bool fired_ = false;
  std::function<void()> waker_;
};

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopSignal> signal) : signal_(std::move(signal)) {}
  StopSender(StopSender&&) = default;
  StopSender& operator=(StopSender&&) = default;
  ~StopSender() {
    if (signal_) signal_->fire();
  }
  void send() {
    if (signal_) signal_->fire();
  }

 private:
  std::shared_ptr<StopSignal> signal_;
};

inline constexpr auto kConnectTimeout = std::chrono::seconds(2);
// A stop while connecting lets the attempt run on this long at most.
inline constexpr auto kStopGrace = std::chrono::seconds(2);

// The session thread's body: runs the session on the thread's own GLib main
// context to the end. Events go to `sink`.
void run_session_thread(EventSink sink, std::string url, std::string token, std::shared_ptr<StopSignal> stop);

}  // namespace dictate::stream
