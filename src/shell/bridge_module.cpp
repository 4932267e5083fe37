#include "shell/bridge_module.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// From bridge_module_data.S: the module's bytes.
extern "C" const char tf_bridge_module_data[];
extern "C" const char tf_bridge_module_end[];

namespace shell {

namespace {

constexpr char kAppFolder[] = "tallyfern-desktop";
constexpr char kModuleName[] = "libtallyfern-bridge.so";
// Written beside the module and renamed over it, so a web process never
// loads half a file; not a ".so", so WebKit never loads it.
constexpr char kPartName[] = ".libtallyfern-bridge.part";
constexpr std::string_view kModuleFolderPrefix = "bridge-";
// Deeper than any folder of ours: whatever lies below is not ours to walk.
constexpr int kMostDepth = 16;

std::string_view module_bytes() {
  return {tf_bridge_module_data, static_cast<size_t>(tf_bridge_module_end - tf_bridge_module_data)};
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_;
};

std::string error_text(int error) { return std::strerror(error); }

bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The names in a folder, "." and ".." left out.
std::vector<std::string> entries(int dir) {
  std::vector<std::string> names;
  int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* listing = fdopendir(copy);
  if (!listing) {
    close(copy);
    return names;
  }
  rewinddir(listing);
  while (dirent* entry = readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(listing);
  return names;
}

bool remove_entry(int dir, const std::string& name, int depth);

// Removes everything in `dir` but `keep`.
bool clear_folder(int dir, std::string_view keep, int depth) {
  bool all = true;
  for (const auto& name : entries(dir))
    if (name != keep && !remove_entry(dir, name, depth)) all = false;
  return all;
}

// Removes `name` from `dir` with all below it; a symbolic link goes
// itself, never what it points to.
bool remove_entry(int dir, const std::string& name, int depth) {
  if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR || depth >= kMostDepth) return false;
  Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return false;
  clear_folder(sub.get(), {}, depth + 1);
  return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Opens the folder `name` in `parent`, made if missing: answers it only
// when it is a folder of this user's, not a symbolic link, and nobody
// else may write to it.
Result<Fd> own_folder(int parent, const std::string& name, const std::string& path) {
  if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create " + path + ": " + error_text(errno));
  Fd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    int error = errno;
    struct stat link{};
    if (error == ELOOP || (fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)))
      return fail("will not use " + path + ": it is a symbolic link");
    if (error == ENOTDIR) return fail("cannot create " + path + ": something that is not a folder is in its place");
    return fail("cannot open " + path + ": " + error_text(error));
  }
  struct stat st{};
  if (fstat(folder.get(), &st) != 0) return fail("cannot read " + path + ": " + error_text(errno));
  if (st.st_uid != geteuid()) return fail("will not use " + path + ": it belongs to another user");
  // Ours, but open to others: shut it; what others left inside is checked
  // by the caller.
  if ((st.st_mode & 077) != 0 && fchmod(folder.get(), 0700) != 0)
    return fail("cannot make " + path + " private: " + error_text(errno));
  return folder;
}

// Whether `dir` holds `bytes` as the module, in a file that is this
// user's alone.
bool holds_module(int dir, std::string_view bytes) {
  Fd file(openat(dir, kModuleName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return false;
  struct stat st{};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || writable_by_others(st) ||
      static_cast<uint64_t>(st.st_size) != bytes.size())
    return false;
  std::string contents(bytes.size(), '\0');
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = read(file.get(), contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return contents == bytes;
}

Status write_module(int dir, std::string_view bytes, const std::string& path) {
  unlinkat(dir, kPartName, 0);
  Fd file(openat(dir, kPartName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return fail("cannot write the bridge module in " + path + ": " + error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      unlinkat(dir, kPartName, 0);
      return fail("cannot write the bridge module in " + path + ": " + error_text(error));
    }
    done += static_cast<size_t>(n);
  }
  if (renameat(dir, kPartName, dir, kModuleName) != 0) {
    int error = errno;
    unlinkat(dir, kPartName, 0);
    return fail("cannot write the bridge module in " + path + ": " + error_text(error));
  }
  return {};
}

}  // namespace

Result<std::string> place_bridge_module(const std::string& runtime_dir, std::string_view bytes) {
  if (bytes.empty()) return fail("the bridge module is missing from this build");
  std::unique_ptr<gchar, decltype(&g_free)> digest(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()),
      g_free);
  const std::string module_folder = std::string(kModuleFolderPrefix) + std::string(digest.get(), 16);

  // WebKit opens the module by its path: a path without symbolic links
  // names the folders checked here and no others.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(runtime_dir.c_str(), nullptr), std::free);
  const std::string app_path = std::string(real ? real.get() : runtime_dir.c_str()) + "/" + kAppFolder;
  if (!real) return fail("cannot create " + app_path + ": " + error_text(errno));
  Fd runtime(open(real.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!runtime) return fail("cannot create " + app_path + ": " + error_text(errno));
  struct stat st{};
  if (fstat(runtime.get(), &st) != 0) return fail("cannot read " + std::string(real.get()) + ": " + error_text(errno));
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return fail("will not use " + app_path + ": the runtime folder " + real.get() + " belongs to another user");
  // Without the sticky bit anyone who may write there could swap our folder
  // for theirs.
  if (writable_by_others(st) && (st.st_mode & S_ISVTX) == 0)
    return fail("will not use " + app_path + ": others may replace what is in the runtime folder " + real.get());

  auto app = own_folder(runtime.get(), kAppFolder, app_path);
  if (!app) return fail(app.error());

  // Ours, but not as it must be (another user's, a link, a file): replaced.
  const std::string path = app_path + "/" + module_folder;
  auto folder = own_folder(app->get(), module_folder, path);
  if (!folder) {
    if (!remove_entry(app->get(), module_folder, 0)) return fail(folder.error());
    folder = own_folder(app->get(), module_folder, path);
    if (!folder) return fail(folder.error());
  }
  // WebKit runs every module in the folder: nothing but ours stays.
  if (!clear_folder(folder->get(), kModuleName, 0))
    return fail("will not use " + path + ": it holds files that cannot be removed");
  // The modules of builds that ran before this one.
  for (const auto& name : entries(app->get()))
    if (name != module_folder && std::string_view(name).starts_with(kModuleFolderPrefix))
      remove_entry(app->get(), name, 0);

  if (!holds_module(folder->get(), bytes)) {
    remove_entry(folder->get(), kModuleName, 0);
    if (auto written = write_module(folder->get(), bytes, path); !written) return fail(written.error());
  }
  return path;
}

Result<std::string> write_bridge_module() { return place_bridge_module(g_get_user_runtime_dir(), module_bytes()); }

}  // namespace shell
