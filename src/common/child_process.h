#pragma once
// Runs a program directly (never through a shell) and collects its output.
// Standard input is empty, both pipes are drained together, descriptors do
// not leak into the child, and a time limit and an output cap keep a
// misbehaving tool from holding the caller forever.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace child_process {

struct Options {
  std::chrono::milliseconds timeout{std::chrono::minutes(10)};
  size_t max_output = 16 * 1024 * 1024;  // per stream; the rest is discarded
  std::optional<std::string> working_dir;
};

struct Output {
  std::string out;
  std::string err;
  std::optional<int> exit_code;    // none when a signal ended it
  std::optional<int> term_signal;
  bool timed_out = false;          // killed at the time limit
  bool truncated = false;          // output passed the cap
};

// Looks `program` up on PATH when it has no slash. Fails with the system's
// text ("No such file or directory (os error 2)") when it cannot start.
Result<Output> run(const std::string& program, const std::vector<std::string>& args, const Options& options = {});

}  // namespace child_process
