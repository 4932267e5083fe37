#pragma once
// The program's 61 commands: name, thread and how each builds its arguments
// and calls its body.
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
  Upload,    // the same on the upload lane, where a stalled transfer holds no short step's thread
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
  // refusals) on the worker pool, so a refusal never queues behind stalled
  // transfers, and the transfer on the upload lane.
  Result<Later> (*begin)(CommandContext&) = nullptr;
  // In place of `run`, a command whose wait ends on its own (a device's
  // callback, a timer) and so holds no thread: `start` runs where the
  // command runs (Runs::Main or Runs::Worker) and calls `answer` once, at
  // once or later, from any thread.
  void (*start)(CommandContext&, Answer answer) = nullptr;
};

std::span<const CommandSpec> command_table();
// Exact, case-sensitive match of the whole name.
const CommandSpec* find_command(std::string_view name);

}  // namespace app
