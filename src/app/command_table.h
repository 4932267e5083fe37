#pragma once
// The program's 61 commands: name, thread and how each builds its arguments
// and calls its body.
#include <chrono>
#include <functional>
#include <span>
#include <string_view>

#include "app/args.h"
#include "common/json.h"
#include "common/result.h"
#include "shell/invoke.h"

namespace dictate {
struct DictateSession;
}
namespace shell {
class Application;
class Window;
}  // namespace shell

namespace app {

enum class Runs {
  Main,      // synchronously on the main thread
  Worker,    // a task that holds its worker while it waits
  Blocking,  // a worker task that hands its body to the blocking pool
  Typing,    // a task on the typing lane, one text at a time in the order asked
  Upload,    // a worker task whose transfer gets a thread of its own
};

// What a command body may draw on besides its payload arguments.
struct CommandContext {
  const shell::Invoke& call;
  Args args;
  dictate::DictateSession* session;

  shell::Application& app() const;  // the application that owns the calling view
  shell::Window* window() const;    // the calling window (main thread)
};

// For a main-thread command whose body must not run yet: calls `ready` on
// the main thread when it may, without holding the event loop meanwhile.
using WaitBeforeRun = void (*)(const shell::Invoke& call, std::function<void()> ready);

// The part of a command that waits (for a device to run, a transfer to end),
// left by the part before it; it gives the call's answer.
using Later = std::function<Result<Json>()>;

// Gives a call its answer, once, from any thread.
using Answer = std::function<void(Result<Json>)>;

// A body that records for a while: it starts, says how long to wait and
// what to do then; the wait is a timer that holds no thread.
struct Timed {
  std::chrono::milliseconds wait;
  Later then;
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  Result<Json> (*run)(CommandContext&);
  WaitBeforeRun wait = nullptr;  // Runs::Main only; the call is answered once the body has run
  // In place of `run`, a command in two steps: `begin` runs where the
  // command runs and answers at once when it fails; what it leaves runs
  // where waiting holds nothing that others need. Runs::Main: begin on the
  // main thread, so calls after it see what it did, and the wait on the
  // worker pool, so the event loop goes on. Runs::Upload: begin (the
  // refusals) on the worker pool, so a refusal answers at once, and the
  // transfer on a thread of its own.
  Result<Later> (*begin)(CommandContext&) = nullptr;
  // In place of `run`, a command whose wait ends on its own (a device's
  // callback, a timer) and so holds no thread: `start` runs where the
  // command runs (Runs::Main or Runs::Worker) and calls `answer` once, at
  // once or later, from any thread.
  void (*start)(CommandContext&, Answer answer) = nullptr;
  // Runs::Blocking only, in place of `run`: the start and what follows the
  // wait on the blocking pool, the wait itself on a timer.
  Result<Timed> (*timed)(CommandContext&) = nullptr;
};

std::span<const CommandSpec> command_table();
// Exact, case-sensitive match of the whole name.
const CommandSpec* find_command(std::string_view name);

}  // namespace app
