#pragma once
// Starts the loopback fake of the meeting-notes service for one test and
// stops it afterwards. Tests steer it over its /__fake/ control routes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_output.h"
#include "common/json.h"

extern char** environ;

namespace testing_support {

class FakeService {
 public:
  // extra: e.g. {"--tls", cert, key}
  explicit FakeService(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"node", std::string(TF_SOURCE_DIR) + "/tests/fakes/fake-service.mjs", "--port",
                                  "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const auto& a : extra) tls_ = tls_ || a == "--tls";
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the fake service");
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[128] = {};
    if (!fgets(line, sizeof line, f) || sscanf(line, "listening %d", &port_) != 1)
      throw std::runtime_error("the fake service did not start");
    out_ = f;
  }
  ~FakeService() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    if (out_) fclose(out_);
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  // https when started with --tls; the control routes then skip the
  // certificate check (the tests' own authority signed it).
  std::string http_base() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }

  // Everything the fake received, oldest first (bodies in base64).
  Json received() const { return Json::parse(curl({"-s", "-k", http_base() + "/__fake/received"})); }
  void configure(const Json& config) const {
    curl({"-s", "-k", "-X", "POST", "--data-binary", config.dump(), http_base() + "/__fake/config"});
  }

 private:
  static std::string curl(std::vector<std::string> args) {
    std::string cmd = "curl";
    for (auto& a : args) {
      std::string q = "'";
      for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      cmd += " " + q + "'";
    }
    return command_output(cmd);
  }

  pid_t pid_ = 0;
  int port_ = 0;
  bool tls_ = false;
  FILE* out_ = nullptr;
};

}  // namespace testing_support
