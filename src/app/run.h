#pragma once
#include "shell/application.h"

namespace app {

// Assembles the application on the window shell and runs its event loop.
// Never returns.
[[noreturn]] void run();

// Refuses every exit request; the shell's restart still goes through.
void on_run_event(shell::Application& app, const shell::RunEvent& event);
// What on_run_event decides, without an application.
void answer_run_event(const shell::RunEvent& event);

}  // namespace app
