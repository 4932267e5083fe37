#include "dictate/stream.h"

#include <optional>
#include <system_error>
#include <thread>

#include "common/guarded.h"
#include "dictate/commands.h"
#include "dictate/stream_session.h"
#include "shell/application.h"

namespace dictate::stream {

namespace {

struct SessionHandle {
  std::optional<StopSender> stop;
  std::optional<std::thread> thread;

  SessionHandle(StopSender s, std::thread t) : stop(std::move(s)), thread(std::move(t)) {}
  SessionHandle(SessionHandle&&) = default;
  SessionHandle& operator=(SessionHandle&& other) {
    let_go();
    stop = std::move(other.stop);
    thread = std::move(other.thread);
    return *this;
  }
  // Dropped without a stop: the signal fires as the sender goes, and the
  // thread ends by itself, unjoined.
  ~SessionHandle() { let_go(); }

  void let_go() {
    stop.reset();
    if (thread && thread->joinable()) thread->detach();
    thread.reset();
  }
};

// Never destroyed, so no thread handle is torn down at exit.
Guarded<std::optional<SessionHandle>>& slot() {
  static auto* s = new Guarded<std::optional<SessionHandle>>();
  return *s;
}

}  // namespace

Status start(EventSink sink, std::string token) {
  {
    auto s = slot().lock();
    if (!s) return fail(kPoisonedLock);
    if (**s) return fail("A dictation session is already running");
  }
  auto signal = std::make_shared<StopSignal>();
  std::string url = endpoint_url();
  std::thread thread;
  try {
    thread = std::thread(run_session_thread, std::move(sink), std::move(url), std::move(token), signal);
  } catch (const std::system_error& e) {
    return fail("failed to spawn stream thread: " + e.code().message());
  }
  SessionHandle handle(StopSender(signal), std::move(thread));

  auto s = slot().lock();
  if (!s) return fail(kPoisonedLock);  // the handle goes: that session stops itself
  // Another start got in between: its session loses its handle and ends.
  (*s)->reset();
  (*s)->emplace(std::move(handle));
  return {};
}

Status stop() {
  std::optional<SessionHandle> handle;
  {
    auto s = slot().lock();
    if (!s) return fail(kPoisonedLock);
    handle.swap(**s);
  }
  if (!handle) return {};
  if (handle->stop) handle->stop->send();
  if (handle->thread && handle->thread->joinable()) {
    try {
      handle->thread->join();
    } catch (const std::system_error&) {
      handle->thread->detach();
    }
  }
  return {};
}

}  // namespace dictate::stream

namespace dictate {

Status dictate_stream_start(shell::Application& app, std::string token) {
  return stream::start([&app](const std::string& event, const Json& payload) { app.emit(event, payload); },
                       std::move(token));
}

Status dictate_stream_stop() { return stream::stop(); }

}  // namespace dictate
