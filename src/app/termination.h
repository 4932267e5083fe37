#pragma once
// The ways the process image ends: a terminating signal (SIGTERM at logout or
// shutdown or from `kill`, SIGINT, SIGHUP), and the shell's restart after an
// update. Every recording is finished first, from the main thread; then the
// process ends as the signal asked, or the new image takes over. Exit
// requests are still refused (run.h).

namespace app {

// Hands SIGTERM, SIGINT and SIGHUP to the main loop. Call on the main thread
// before the event loop runs.
void install_termination_handlers();

// What the main loop does with such a signal: finishes every recording
// (bounded), then ends the process by the same signal. Never returns.
[[noreturn]] void end_after_signal(int signo);

// Finishes every recording still running (bounded) and says how that went
// on standard error. The shell runs it before a restart replaces the image.
void finish_recordings_before_end();

}  // namespace app
