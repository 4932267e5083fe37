#include "app/termination.h"

#include <glib-unix.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "capture/shutdown.h"

namespace app {

namespace {

// Closing a recording takes well under a second; a device that hangs must
// not keep the process from ending (the header is at most a second behind).
constexpr auto kFinishTimeout = std::chrono::seconds(5);

gboolean on_signal(gpointer data) { end_after_signal(GPOINTER_TO_INT(data)); }

}  // namespace

void install_termination_handlers() {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signo, on_signal, GINT_TO_POINTER(signo));
}

void finish_recordings_before_end() {
  auto finished = capture::finish_recordings(kFinishTimeout);
  if (finished.unfinished > 0)
    std::fprintf(stderr, "[app] %zu of %zu recordings did not finish within %lld s\n", finished.unfinished,
                 finished.stopped, static_cast<long long>(kFinishTimeout.count()));
  else if (finished.stopped > 0)
    std::fprintf(stderr, "[app] %zu recording%s finished\n", finished.stopped, finished.stopped == 1 ? "" : "s");
  std::fflush(nullptr);
}

void end_after_signal(int signo) {
  const char* name = sigabbrev_np(signo);
  std::fprintf(stderr, "[app] SIG%s received: finishing recordings, then ending\n", name ? name : "?");
  finish_recordings_before_end();
  // End the way the signal asked, so whoever sent it sees it did.
  ::signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signo);
  ::_exit(128 + signo);
}

}  // namespace app
