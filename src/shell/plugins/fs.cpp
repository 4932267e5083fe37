#include "shell/plugins/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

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
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The path argument, joined to a base directory when one is named.
Result<fs::path> path_arg(const Json& args, std::string_view command) {
  auto invalid = [&](const std::string& why) {
    return fail("invalid args `path` for command `" + std::string(command) + "`: " + why);
  };
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) return invalid("expected a string");
  fs::path path = args["path"].get<std::string>();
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

Json dir_entries(const fs::path& dir, std::string& error) {
  Json out = Json::array();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    auto status = it->symlink_status(e);
    out.push_back(Json{{"name", utf8::replace_invalid(it->path().filename().string())},
                       {"isDirectory", fs::is_directory(status)},
                       {"isFile", fs::is_regular_file(status)},
                       {"isSymlink", fs::is_symlink(status)}});
  }
  if (ec) error = os_failure("cannot read the directory", dir, ec.value());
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
  char link[4096];
  std::string self = "/proc/self/fd/" + std::to_string(file.fd);
  ssize_t n = ::readlink(self.c_str(), link, sizeof link - 1);
  if (n <= 0 || !scope.contains(fs::path(std::string(link, static_cast<size_t>(n))))) return fail(forbidden(path));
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
  std::vector<uint8_t> data;
  size_t length = 0;
  if (auto ok = admitted(size + 1); !ok) return fail(ok.error());
  data.resize(static_cast<size_t>(size) + 1);  // one more byte notices growth
  for (;;) {
    if (length == data.size()) {
      // The file grew while it was read: on, up to the limit.
      if (length > max_bytes) return too_large(length);
      const uint64_t grown = std::min<uint64_t>(uint64_t{data.size()} * 2, max_bytes + 1);
      if (auto ok = admitted(grown); !ok) return fail(ok.error());
      data.resize(static_cast<size_t>(grown));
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

// A file's bytes wait in the staged answers until the page fetches them:
// room there is reserved before the buffer is allocated, so a read that would
// pass their limit fails before it reads anything.
void read_file(const fs::path& path, const FsScope& scope, StagedAnswers& staged, const Responder& responder) {
  std::optional<StagedAnswers::Hold> hold;
  auto data = FsPlugin::read_in_scope(scope, path, kMaxReadFileBytes, [&](uint64_t buffer_bytes) -> Status {
    if (hold) return hold->grow(buffer_bytes);
    auto reserved = staged.reserve(buffer_bytes);
    if (!reserved) return fail(reserved.error());
    hold = std::move(*reserved);
    return {};
  });
  if (!data) return responder.reject(data.error());
  responder.resolve(Json::binary(std::move(*data)));
  // The answer is staged on the main thread; the reservation ends there
  // after it (tasks keep their order), so the bytes are never uncounted.
  post_to_main([hold = std::make_shared<decltype(hold)>(std::move(hold))] {});
}

void run_op(Op op, const fs::path& path, bool recursive, const FsScope& scope, StagedAnswers& staged,
            const Responder& responder) {
  switch (op) {
    case Op::Exists: {
      auto resolved = scope.check(path, false);
      if (!resolved) return responder.reject(resolved.error());
      std::error_code ec;
      return responder.resolve(fs::exists(fs::symlink_status(*resolved, ec)));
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
      auto resolved = scope.check(path, true);
      if (!resolved) return responder.reject(resolved.error());
      std::string error;
      Json entries = dir_entries(*resolved, error);
      if (!error.empty()) return responder.reject(error);
      return responder.resolve(std::move(entries));
    }
    case Op::Mkdir: {
      auto resolved = scope.check(path, false);
      if (!resolved) return responder.reject(resolved.error());
      std::error_code ec;
      if (recursive) fs::create_directories(*resolved, ec);
      else fs::create_directory(*resolved, ec);
      if (ec) return responder.reject(os_failure("cannot create", path, ec.value()));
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

  auto path = path_arg(call.payload, command);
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
