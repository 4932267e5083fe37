#include "shell/plugins/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "common/json.h"
#include "common/paths.h"
#include "common/utf8.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/runtime.h"

namespace shell::plugins {

namespace fs = std::filesystem;

namespace {

// A path as error texts quote it: at most its first 200 bytes.
std::string shown(const fs::path& path) { return utf8::replace_invalid(json::prefix(path.string(), 200)); }

std::string forbidden(const fs::path& path) { return "path not allowed by the file-system scope: " + shown(path); }

std::string os_failure(const char* what, const fs::path& path, int err) {
  return std::string(what) + " " + shown(path) + ": " + paths::os_error_text(err);
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Where an open descriptor really is, as the kernel names it.
std::optional<fs::path> fd_path(int fd) {
  char link[4096];
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(self.c_str(), link, sizeof link - 1);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof link - 1) return std::nullopt;
  return fs::path(std::string(link, static_cast<size_t>(n)));
}

}  // namespace

// The path argument, joined to a base directory when one is named.
Result<fs::path> FsPlugin::path_argument(const Json& args, std::string_view command) {
  auto invalid = [&](const std::string& why) {
    return fail("invalid args `path` for command `" + std::string(command) + "`: " + why);
  };
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) return invalid("expected a string");
  const std::string& text = args["path"].get_ref<const std::string&>();
  // The kernel would read the path only up to a NUL: a different file.
  if (text.find('\0') != std::string::npos) return invalid("a path cannot hold a NUL character");
  fs::path path = text;
  if (path.empty()) return invalid("the path is empty");
  const Json options = args.value("options", Json::object());
  if (options.is_object() && options.contains("baseDir") && !options["baseDir"].is_null()) {
    if (!options["baseDir"].is_string()) return invalid("`baseDir` must be \"AppData\" or \"Temp\"");
    std::string base = options["baseDir"].get<std::string>();
    fs::path dir;
    if (base == "AppData") {
      auto d = paths::app_data_dir();
      if (!d) return fail(d.error());
      dir = *d;
    } else if (base == "Temp") {
      std::error_code ec;
      dir = fs::temp_directory_path(ec);
      if (ec) return fail("no temporary directory: " + ec.message());
    } else {
      return invalid("`baseDir` must be \"AppData\" or \"Temp\"");
    }
    if (path.is_absolute()) return invalid("a path under a base directory must be relative");
    path = dir / path;
  }
  if (!path.is_absolute()) return invalid("the path must be absolute, or relative to `baseDir`");
  return path;
}

namespace {

// The entries of the open directory `dir_fd` (taken over), each looked at
// beside it, never through a link.
Json dir_entries(Fd dir_fd, const fs::path& shown_path, std::string& error) {
  Json out = Json::array();
  DIR* dir = ::fdopendir(dir_fd.fd);
  if (!dir) {
    error = os_failure("cannot read the directory", shown_path, errno);
    return out;
  }
  dir_fd.fd = -1;  // the stream owns it now
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) error = os_failure("cannot read the directory", shown_path, errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool known = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    out.push_back(Json{{"name", utf8::replace_invalid(name)},
                       {"isDirectory", known && S_ISDIR(st.st_mode)},
                       {"isFile", known && S_ISREG(st.st_mode)},
                       {"isSymlink", known && S_ISLNK(st.st_mode)}});
  }
  ::closedir(dir);
  return out;
}

}  // namespace

FsScope::FsScope(const std::vector<std::string>& patterns, fs::path app_data, fs::path temp) {
  for (const std::string& pattern : patterns) {
    if (!pattern.ends_with("/**")) continue;
    std::string base = pattern.substr(0, pattern.size() - 3);
    if (base == "$APPDATA") {
      if (!app_data.empty()) roots_.push_back(app_data);
    } else if (base == "$TEMP") {
      if (!temp.empty()) roots_.push_back(temp);
    } else if (!base.empty() && base[0] == '/' && base.find('$') == std::string::npos) {
      roots_.push_back(base);
    }
  }
}

bool FsScope::contains(const fs::path& canonical) const {
  const std::string text = canonical.string();
  for (const fs::path& root : roots_) {
    std::error_code ec;
    // Resolved at every check: the directories may appear after start.
    std::string r = fs::weakly_canonical(root, ec).string();
    if (ec || r.empty()) continue;
    if (r.back() != '/') r += '/';
    if (text.size() > r.size() && text.starts_with(r)) return true;
  }
  return false;
}

bool FsScope::is_root(const fs::path& canonical) const {
  for (const fs::path& root : roots_) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(root, ec);
    if (!ec && !r.empty() && r == canonical) return true;
  }
  return false;
}

Result<fs::path> FsScope::check(const fs::path& path, bool must_exist) const {
  if (!path.is_absolute()) return fail(forbidden(path));
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec || !contains(resolved)) return fail(forbidden(path));
  if (must_exist && !fs::exists(fs::symlink_status(resolved, ec)))
    return fail(os_failure("cannot open", path, ENOENT));
  return resolved;
}

Result<std::vector<uint8_t>> FsPlugin::read_in_scope(const FsScope& scope, const fs::path& path, uint64_t max_bytes,
                                                     const Admit& admit) {
  auto resolved = scope.check(path, true);
  if (!resolved) return fail(resolved.error());
  Fd file{::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) return fail(os_failure("cannot open", path, errno));
  // What was opened, not what was checked, must lie in the scope.
  auto opened = fd_path(file.fd);
  if (!opened || !scope.contains(*opened)) return fail(forbidden(path));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(os_failure("cannot read", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(os_failure("cannot read", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  auto too_large = [&](uint64_t size) {
    return fail("cannot read " + shown(path) + ": the file has " +
                std::to_string(size) + " bytes, more than the " + std::to_string(max_bytes) +
                " that one read may answer");
  };
  auto admitted = [&](uint64_t buffer_bytes) -> Status {
    if (!admit) return {};
    if (auto ok = admit(buffer_bytes); !ok) return fail("cannot read " + shown(path) + ": " + ok.error());
    return {};
  };
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > max_bytes) return too_large(size);
  // Every buffer is allocated at exactly the size the admit was told of
  // (a vector's reserve from empty allocates no more), so what is counted
  // is what is held.
  std::vector<uint8_t> data;
  size_t length = 0;
  if (auto ok = admitted(size + 1); !ok) return fail(ok.error());
  data.reserve(static_cast<size_t>(size) + 1);
  data.resize(static_cast<size_t>(size) + 1);  // one more byte notices growth
  for (;;) {
    if (length == data.size()) {
      // The file grew while it was read: on, up to the limit, into a buffer
      // twice the size. Both buffers exist while the bytes move over.
      if (length > max_bytes) return too_large(length);
      const uint64_t grown = std::min<uint64_t>(uint64_t{data.size()} * 2, max_bytes + 1);
      if (auto ok = admitted(data.capacity() + grown); !ok) return fail(ok.error());
      std::vector<uint8_t> bigger;
      bigger.reserve(static_cast<size_t>(grown));
      bigger.assign(data.begin(), data.end());
      bigger.resize(static_cast<size_t>(grown));
      data = std::move(bigger);  // frees the old buffer
      if (auto ok = admitted(data.capacity()); !ok) return fail(ok.error());
    }
    ssize_t got = ::read(file.fd, data.data() + length, data.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_failure("cannot read", path, errno));
    if (got == 0) break;
    length += static_cast<size_t>(got);
  }
  if (length > max_bytes) return too_large(length);
  data.resize(length);
  return data;
}

FsScope FsPlugin::scope(Application& app) const {
  std::vector<std::string> patterns;
  if (auto it = app.context().grants.scope_allow.find("fs"); it != app.context().grants.scope_allow.end())
    patterns = it->second;
  auto app_data = paths::app_data_dir();
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return FsScope(patterns, app_data ? *app_data : fs::path(), ec ? fs::path() : temp);
}

namespace {

enum class Op { Exists, ReadFile, ReadText, ReadDir, Mkdir };

// The deepest directory on the way to `resolved` that exists, open, with
// the names still to walk below it. It must be where the checked path put
// it (or lie in the scope itself): a directory swapped for a link since the
// check is refused. Below it, every step is taken beside an open descriptor
// and never through a link, so nothing can lead out of it.
struct Anchor {
  Fd dir;
  std::vector<std::string> rest;
};

Result<Anchor> anchor(const FsScope& scope, const fs::path& resolved, const fs::path& path, int& err) {
  err = 0;
  Anchor out;
  out.rest.push_back(resolved.filename().string());
  fs::path at = resolved.parent_path();
  for (;;) {
    out.dir = Fd(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (out.dir.fd >= 0) break;
    if (errno != ENOENT || at == at.root_path() || !at.has_filename()) {
      err = errno;
      return fail(os_failure("cannot open", path, errno));
    }
    out.rest.insert(out.rest.begin(), at.filename().string());
    at = at.parent_path();
  }
  auto real = fd_path(out.dir.fd);
  if (!real || (*real != at && !scope.contains(*real) && !scope.is_root(*real))) return fail(forbidden(path));
  return out;
}

// Whether `resolved` exists, looked at from its anchor.
Result<bool> exists_below(const FsScope& scope, const fs::path& resolved, const fs::path& path) {
  int err = 0;
  auto a = anchor(scope, resolved, path, err);
  if (!a) {
    if (err) return false;  // the way there cannot be walked: nothing there
    return fail(a.error());
  }
  Fd dir = std::move(a->dir);
  for (size_t i = 0; i + 1 < a->rest.size(); ++i) {
    Fd next(::openat(dir.fd, a->rest[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return false;
    dir = std::move(next);
  }
  struct stat st {};
  return ::fstatat(dir.fd, a->rest.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Makes `resolved` (and, when `recursive`, the directories above it) one
// name at a time beside an open, checked directory.
Status mkdir_below(const FsScope& scope, const fs::path& resolved, const fs::path& path, bool recursive) {
  int err = 0;
  auto a = anchor(scope, resolved, path, err);
  if (!a) return fail(err ? os_failure("cannot create", path, err) : a.error());
  if (!recursive && a->rest.size() > 1) return fail(os_failure("cannot create", path, ENOENT));
  Fd dir = std::move(a->dir);
  for (const std::string& name : a->rest) {
    const bool made = ::mkdirat(dir.fd, name.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) return fail(os_failure("cannot create", path, errno));
    Fd next(::openat(dir.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      // A file or a link is in the way of a directory.
      const int why = errno;
      return fail(os_failure("cannot create", path, !made && (why == ENOTDIR || why == ELOOP) ? EEXIST : why));
    }
    dir = std::move(next);
  }
  return {};
}

// The directory's entries, read from a descriptor that lies in the scope.
Result<Json> read_dir_at(const FsScope& scope, const fs::path& resolved, const fs::path& path) {
  Fd dir(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return fail(os_failure("cannot read the directory", path, errno));
  auto real = fd_path(dir.fd);
  if (!real || (*real != resolved && !scope.contains(*real))) return fail(forbidden(path));
  std::string error;
  Json entries = dir_entries(std::move(dir), path, error);
  if (!error.empty()) return fail(error);
  return entries;
}

}  // namespace

Result<bool> FsPlugin::exists_in_scope(const FsScope& scope, const fs::path& path) {
  auto resolved = scope.check(path, false);
  if (!resolved) return fail(resolved.error());
  return exists_below(scope, *resolved, path);
}

Status FsPlugin::mkdir_in_scope(const FsScope& scope, const fs::path& path, bool recursive) {
  auto resolved = scope.check(path, false);
  if (!resolved) return fail(resolved.error());
  return mkdir_below(scope, *resolved, path, recursive);
}

Result<Json> FsPlugin::read_dir_in_scope(const FsScope& scope, const fs::path& path) {
  auto resolved = scope.check(path, true);
  if (!resolved) return fail(resolved.error());
  return read_dir_at(scope, *resolved, path);
}

namespace {

// A file's bytes wait in the staged answers until the page fetches them:
// room there is reserved before the buffer is allocated, so a read that would
// pass their limit fails before it reads anything. The reservation goes with
// the bytes into the store, so they are counted once, and exactly.
void read_file(const fs::path& path, const FsScope& scope, StagedAnswers& staged, const Responder& responder) {
  std::optional<StagedAnswers::Hold> hold;
  auto data = FsPlugin::read_in_scope(scope, path, kMaxReadFileBytes, [&](uint64_t buffer_bytes) -> Status {
    if (hold) {
      if (buffer_bytes <= hold->bytes()) {
        hold->shrink(buffer_bytes);
        return {};
      }
      return hold->grow(buffer_bytes);
    }
    auto reserved = staged.reserve(buffer_bytes);
    if (!reserved) return fail(reserved.error());
    hold = std::move(*reserved);
    return {};
  });
  if (!data) return responder.reject(data.error());
  responder.resolve_bytes(std::move(*data), hold ? std::move(*hold) : StagedAnswers::Hold());
}

void run_op(Op op, const fs::path& path, bool recursive, const FsScope& scope, StagedAnswers& staged,
            const Responder& responder) {
  switch (op) {
    case Op::Exists: {
      auto found = FsPlugin::exists_in_scope(scope, path);
      if (!found) return responder.reject(found.error());
      return responder.resolve(*found);
    }
    case Op::ReadFile:
      return read_file(path, scope, staged, responder);
    case Op::ReadText: {
      auto data = FsPlugin::read_in_scope(scope, path, kMaxReadTextFileBytes);
      if (!data) return responder.reject(data.error());
      return responder.resolve(
          utf8::replace_invalid(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())));
    }
    case Op::ReadDir: {
      auto entries = FsPlugin::read_dir_in_scope(scope, path);
      if (!entries) return responder.reject(entries.error());
      return responder.resolve(std::move(*entries));
    }
    case Op::Mkdir: {
      if (auto ok = FsPlugin::mkdir_in_scope(scope, path, recursive); !ok) return responder.reject(ok.error());
      return responder.resolve(nullptr);
    }
  }
}

}  // namespace

bool FsPlugin::handle(Application& app, std::string_view command, Invoke& call) {
  Op op;
  if (command == "exists") op = Op::Exists;
  else if (command == "read_file") op = Op::ReadFile;
  else if (command == "read_text_file") op = Op::ReadText;
  else if (command == "read_dir") op = Op::ReadDir;
  else if (command == "mkdir") op = Op::Mkdir;
  else return false;

  auto path = path_argument(call.payload, command);
  if (!path) {
    call.responder.reject(path.error());
    return true;
  }
  bool recursive = false;
  if (op == Op::Mkdir) {
    const Json options = call.payload.value("options", Json::object());
    recursive = options.is_object() && options.value("recursive", Json(false)) == true;
  }
  // Files may be large and disks slow: never on the main thread.
  boost::asio::post(runtime::blocking(), [op, path = *path, recursive, scope = scope(app),
                                          staged = app.staged_answers(), responder = call.responder] {
    try {
      run_op(op, path, recursive, scope, *staged, responder);
    } catch (const std::exception& e) {  // e.g. a file too large for memory
      if (!responder.answered()) responder.reject(std::string("file-system operation failed: ") + e.what());
    }
  });
  return true;
}

}  // namespace shell::plugins
