#include "app/dispatcher.h"

#include <atomic>
#include <exception>
#include <memory>

#include "app/command_table.h"
#include "dictate/session.h"
#include "shell/application.h"
#include "shell/runtime.h"

namespace app {

namespace {

// Runs `step`; an exception becomes a failure naming the command, so none
// escapes into the event loop or a pool thread.
template <class Step>
auto guarded(const CommandSpec& spec, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    return fail(std::string(spec.name) + " failed: " + e.what());
  } catch (...) {
    return fail(std::string(spec.name) + " failed");
  }
}

void answer(const shell::Responder& responder, Result<Json> answer) {
  if (answer) responder.resolve(std::move(*answer));
  else responder.reject(std::move(answer.error()));
}

// Builds the arguments, runs the body and answers.
void run_and_answer(const CommandSpec& spec, const shell::Invoke& call, dictate::DictateSession* session) {
  CommandContext ctx{call, Args(call.command, call.payload, call.bytes_payload), session};
  answer(call.responder, guarded(spec, [&] { return spec.run(ctx); }));
}

// A command in two steps: its first step here, which answers at once when it
// fails; the step it leaves runs on `pool` and answers the call.
void begin_then_answer_on(boost::asio::thread_pool& pool, const CommandSpec& spec, const shell::Invoke& call,
                          dictate::DictateSession* session) {
  CommandContext ctx{call, Args(call.command, call.payload, call.bytes_payload), session};
  Result<Later> later = guarded(spec, [&] { return spec.begin(ctx); });
  if (!later) return answer(call.responder, fail(std::move(later.error())));
  boost::asio::post(pool, [&spec, responder = call.responder, later = std::move(*later)] {
    answer(responder, guarded(spec, later));
  });
}

// A command whose wait holds no thread: its answer comes once, from
// whatever ends the wait; an exception before that is the answer instead.
void start_and_answer(const CommandSpec& spec, const shell::Invoke& call, dictate::DictateSession* session) {
  CommandContext ctx{call, Args(call.command, call.payload, call.bytes_payload), session};
  auto given = std::make_shared<std::atomic<bool>>(false);
  Answer once = [responder = call.responder, given](Result<Json> a) {
    if (!given->exchange(true)) answer(responder, std::move(a));
  };
  Status started = guarded(spec, [&]() -> Status {
    spec.start(ctx, once);
    return {};
  });
  if (!started) once(fail(std::move(started.error())));
}

// An upload: its refusals here, on the worker pool; its transfer on a
// thread of its own, started now, or refused at once past the bound.
void begin_upload(const CommandSpec& spec, const shell::Invoke& call, dictate::DictateSession* session) {
  CommandContext ctx{call, Args(call.command, call.payload, call.bytes_payload), session};
  Result<Later> later = guarded(spec, [&] { return spec.begin(ctx); });
  if (!later) return answer(call.responder, fail(std::move(later.error())));
  auto started = shell::runtime::start_upload([&spec, responder = call.responder, later = std::move(*later)] {
    answer(responder, guarded(spec, later));
  });
  if (!started) answer(call.responder, fail(std::move(started.error())));
}

// A timed body: its start on the blocking pool, the wait on a timer, and
// what follows back on the blocking pool.
void run_timed(const CommandSpec& spec, const shell::Invoke& call, dictate::DictateSession* session) {
  CommandContext ctx{call, Args(call.command, call.payload, call.bytes_payload), session};
  Result<Timed> timed = guarded(spec, [&] { return spec.timed(ctx); });
  if (!timed) return answer(call.responder, fail(std::move(timed.error())));
  shell::runtime::after(timed->wait, [&spec, responder = call.responder, then = std::move(timed->then)] {
    boost::asio::post(shell::runtime::blocking(), [&spec, responder, then] { answer(responder, guarded(spec, then)); });
  });
}

// The call for a task on another thread: its arguments are moved, not
// copied; the shell keeps the name and the responder for its own messages.
shell::Invoke take_for_task(shell::Invoke& call) {
  shell::Invoke task;
  task.command = call.command;
  task.payload = std::move(call.payload);
  task.bytes_payload = call.bytes_payload;
  task.window_label = call.window_label;
  task.app = call.app;
  task.responder = call.responder;
  return task;
}

void run_on(boost::asio::thread_pool& pool, const CommandSpec* spec, shell::Invoke call,
            dictate::DictateSession* session) {
  boost::asio::post(shell::runtime::workers(), [&pool, spec, call = std::move(call), session]() mutable {
    if (spec->begin) return begin_then_answer_on(pool, *spec, call, session);
    boost::asio::post(pool, [spec, call = std::move(call), session] {
      if (spec->timed) run_timed(*spec, call, session);
      else run_and_answer(*spec, call, session);
    });
  });
}

}  // namespace

bool dispatch_command_with(shell::Invoke& call, dictate::DictateSession& session) {
  const CommandSpec* spec = find_command(call.command);
  if (!spec) return false;
  switch (spec->runs) {
    case Runs::Main:
      if (spec->start)
        start_and_answer(*spec, call, &session);
      else if (spec->begin)
        begin_then_answer_on(shell::runtime::workers(), *spec, call, &session);
      else if (spec->wait)
        spec->wait(call, [spec, call, s = &session] { run_and_answer(*spec, call, s); });
      else
        run_and_answer(*spec, call, &session);
      break;
    case Runs::Worker:
      boost::asio::post(shell::runtime::workers(), [spec, call = take_for_task(call), s = &session] {
        if (spec->start) return start_and_answer(*spec, call, s);
        run_and_answer(*spec, call, s);
      });
      break;
    case Runs::Blocking:
      run_on(shell::runtime::blocking(), spec, take_for_task(call), &session);
      break;
    case Runs::Typing:
      // Straight onto the lane from here, so texts are typed in the order
      // they were asked for.
      boost::asio::post(shell::runtime::typing(),
                        [spec, call = take_for_task(call), s = &session] { run_and_answer(*spec, call, s); });
      break;
    case Runs::Upload:
      boost::asio::post(shell::runtime::workers(),
                        [spec, call = take_for_task(call), s = &session] { begin_upload(*spec, call, s); });
      break;
  }
  return true;
}

bool dispatch_command(shell::Invoke& call) {
  return dispatch_command_with(call, call.app->state<dictate::DictateSession>());
}

}  // namespace app
