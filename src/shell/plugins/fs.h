#pragma once
// "plugin:fs|…": reading files and directories inside the granted scope
// (the app data directory and the temporary directory, at any depth). Paths
// are checked in their canonical form, so ".." and symbolic links cannot
// lead out, and a file is checked again once it is open.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/plugin.h"
#include "shell/staged_answers.h"

namespace shell::plugins {

class FsScope {
 public:
  // Patterns "<base>/**" where base is "$APPDATA", "$TEMP" or an absolute
  // directory; other forms are not understood and allow nothing.
  FsScope(const std::vector<std::string>& patterns, std::filesystem::path app_data, std::filesystem::path temp);

  // The canonical path when it lies strictly inside one of the roots.
  // `must_exist`: the path itself is resolved; otherwise its deepest existing
  // ancestor is, and the rest is taken as written (without "..").
  Result<std::filesystem::path> check(const std::filesystem::path& path, bool must_exist) const;
  bool contains(const std::filesystem::path& canonical) const;

 private:
  std::vector<std::filesystem::path> roots_;
};

// The most one read answers: a file's bytes cross into the page whole, so a
// larger file (or a huge sparse one) is refused instead of being allocated.
inline constexpr uint64_t kMaxReadFileBytes = uint64_t{1} << 30;      // read_file: 1 GiB
inline constexpr uint64_t kMaxReadTextFileBytes = uint64_t{64} << 20;  // read_text_file: 64 MiB
static_assert(kMaxReadFileBytes + 1 <= kMaxStagedBytes, "one read of the largest size must fit among the staged answers");

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  bool handle(Application& app, std::string_view command, Invoke& call) override;

  // Reads a whole file that lies in the scope; the open file is checked again
  // against the scope, so a path swapped for a link after the check fails.
  // Files larger than `max_bytes` are refused before anything is read.
  // `admit`, when given, is asked before the buffer is allocated or grown,
  // with its whole size; its refusal is the read's.
  using Admit = std::function<Status(uint64_t buffer_bytes)>;
  static Result<std::vector<uint8_t>> read_in_scope(const FsScope& scope, const std::filesystem::path& path,
                                                    uint64_t max_bytes = kMaxReadFileBytes, const Admit& admit = {});

 private:
  FsScope scope(Application& app) const;
};

}  // namespace shell::plugins
