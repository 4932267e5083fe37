#include "common/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/paths.h"

extern char** environ;

namespace child_process {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Waits until the child `pid` has exited (without reaping it) or `deadline`
// has passed; true when it exited.
bool exits_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  while (true) {
    if (pidfd < 0) {
      // No pidfd (an old kernel): look every 10 ms.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (n > 0) {
        ::close(pidfd);
        return true;
      }
      if (n < 0 && errno != EINTR) break;
    } else {
      usleep(10000);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return false;
}

}  // namespace

Result<Output> run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  // The kernel takes C strings: a NUL would silently cut an argument short.
  if (program.find('\0') != std::string::npos) return fail("nul byte found in provided data");
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return fail("nul byte found in provided data");
  Fd out_r, out_w, err_r, err_w, null_in;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return fail(paths::os_error_text(errno));
  out_r.fd = p[0], out_w.fd = p[1];
  if (pipe2(p, O_CLOEXEC) != 0) return fail(paths::os_error_text(errno));
  err_r.fd = p[0], err_w.fd = p[1];
  null_in.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in.fd < 0) return fail(paths::os_error_text(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, null_in.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, STDERR_FILENO);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&fa, options.working_dir->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and its own process group,
  // so a time-out can end it and whatever it started.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(paths::os_error_text(rc));
  out_w.reset();
  err_w.reset();
  null_in.reset();

  Output result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  char buf[65536];
  int open_streams = 2;
  while (open_streams > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) {
      kill(-pid, SIGKILL);  // cannot watch it any more: do not wait on it unbounded
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      size_t room = options.max_output > sinks[i]->size() ? options.max_output - sinks[i]->size() : 0;
      if (static_cast<size_t>(got) > room) result.truncated = true;
      sinks[i]->append(buf, std::min(room, static_cast<size_t>(got)));
    }
  }
  // A child may close its output long before it ends: the time limit holds
  // until it has exited.
  if (!result.timed_out && !exits_by(pid, deadline)) {
    result.timed_out = true;
    kill(-pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

}  // namespace child_process
