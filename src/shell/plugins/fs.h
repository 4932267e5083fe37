#pragma once
// "plugin:fs|…": reading files and directories inside the granted scope
// (the app data directory and the temporary directory, at any depth). Paths
// are checked in their canonical form, so ".." and symbolic links cannot
// lead out; then each command acts through descriptors that are checked
// again once open, so a path changed after the check cannot lead out either.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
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
  // Whether `canonical` is one of the roots itself.
  bool is_root(const std::filesystem::path& canonical) const;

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
  // `admit`, when given, is told what the read's buffers occupy: before one
  // is allocated, with the whole that will then be held, and after one is
  // freed, with what is left. A refusal (only when the whole grows) is the
  // read's.
  using Admit = std::function<Status(uint64_t buffer_bytes)>;
  static Result<std::vector<uint8_t>> read_in_scope(const FsScope& scope, const std::filesystem::path& path,
                                                    uint64_t max_bytes = kMaxReadFileBytes, const Admit& admit = {});

  // The `path` argument of `command` (under `options.baseDir` when named),
  // or the argument error. A path holding a NUL names no file: refused.
  static Result<std::filesystem::path> path_argument(const Json& args, std::string_view command);

  // The other commands, each acting on what it checked: from an open
  // directory, one name at a time and never through a link, or on an open
  // descriptor checked again against the scope.
  static Result<bool> exists_in_scope(const FsScope& scope, const std::filesystem::path& path);
  static Status mkdir_in_scope(const FsScope& scope, const std::filesystem::path& path, bool recursive);
  static Result<Json> read_dir_in_scope(const FsScope& scope, const std::filesystem::path& path);

 private:
  FsScope scope(Application& app) const;
};

}  // namespace shell::plugins
