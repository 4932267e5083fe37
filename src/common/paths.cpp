#include "common/paths.h"

#include "common/utf8.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace paths {

namespace fs = std::filesystem;

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

Result<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? size : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return fail("unknown path");
}

static Result<fs::path> xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') return fs::path(v);
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback;
}

Result<fs::path> data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> app_data_dir() {
  auto base = data_home();
  if (!base) return base;
  return *base / kAppIdentifier;
}

Result<fs::path> app_cache_dir() {
  auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / kAppIdentifier;
}

Result<fs::path> ensure_app_data_dir() {
  auto dir = app_data_dir();
  if (!dir) return dir;
  // Create each missing level ourselves so the mode is 0777 before umask.
  fs::path partial;
  for (const auto& part : *dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  struct stat st{};
  if (::stat(dir->c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(EEXIST));
  return dir;
}

std::string timestamped_name(std::string_view prefix, std::string_view extension) {
  return timestamped_name(prefix, extension, std::time(nullptr));
}

std::string timestamped_name(std::string_view prefix, std::string_view extension, std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &utc);
  return std::string(prefix) + stamp + std::string(extension);
}

Result<fs::path> create_new_file(const fs::path& dir, std::string_view name) {
  // Names have a resolution of one second: a second file in the same second
  // gets a suffix instead of replacing the first.
  size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  for (int n = 1; n <= 1000; ++n) {
    fs::path candidate = dir / (n == 1 ? std::string(name) : std::string(stem) + "_" + std::to_string(n) + std::string(ext));
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

Result<fs::path> new_timestamped_file(std::string_view prefix, std::string_view extension) {
  auto dir = ensure_app_data_dir();
  if (!dir) return dir;
  return create_new_file(*dir, timestamped_name(prefix, extension));
}

std::string display(const fs::path& p) { return utf8::replace_invalid(p.native()); }

}  // namespace paths
