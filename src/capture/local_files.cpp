// Which local files and upload URLs the capture commands accept, and the
// deletion of a local capture file.
#include "capture/local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "capture/commands.h"
#include "common/paths.h"

namespace capture {

namespace fs = std::filesystem;

namespace local_files {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  std::string first;
  while (i <= host.size()) {
    size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
        std::stoi(std::string(part)) > 255)
      return false;
    if (parts == 0) first = part;
    ++parts;
    i = end + 1;
  }
  return parts == 4 && first == "127";
}

bool is_loopback_authority(std::string_view authority) {
  // No user part and no backslash: what the host is must not be open to
  // interpretation.
  if (authority.find_first_of("@\\") != std::string_view::npos) return false;
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  if (!port.empty() && (port[0] != ':' || !std::all_of(port.begin() + 1, port.end(), ::isdigit))) return false;
  std::string h = lower(host);
  return h == "localhost" || h == "[::1]" || is_loopback_ipv4(h);
}

}  // namespace

bool inside(const fs::path& dir, const fs::path& candidate) {
  auto [d, c] = std::mismatch(dir.begin(), dir.end(), candidate.begin(), candidate.end());
  return d == dir.end() && c != candidate.end();
}

Result<fs::path> canonical_data_dir() {
  auto dir = paths::app_data_dir();
  if (!dir) return dir;
  char* real = ::realpath(dir->c_str(), nullptr);
  if (!real) return fail(paths::os_error_text(errno));
  fs::path out(real);
  std::free(real);
  return out;
}

Status check_upload_url(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
    return fail("refusing to upload: the upload URL contains spaces or control characters");
  std::string scheme_end = lower(url.substr(0, 8));
  if (scheme_end.starts_with("https://") && url.size() > 8) return {};
  if (scheme_end.starts_with("http://")) {
    std::string_view rest = url.substr(7);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (is_loopback_authority(authority)) return {};
  }
  return fail("refusing to upload: the upload URL must use https");
}

}  // namespace local_files

Status delete_local_file(std::string file_path) {
  auto failed = [&](const std::string& why) { return fail("failed to delete " + file_path + ": " + why); };
  fs::path path(file_path);
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return failed(paths::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return failed(paths::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return failed("not a regular file");

  // The directory holding the entry, with every link resolved; the entry
  // itself is a regular file, not a link.
  fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  char* real = ::realpath(parent.c_str(), nullptr);
  if (!real) return failed(paths::os_error_text(errno));
  fs::path target = fs::path(real) / path.filename();
  std::free(real);
  auto dir = local_files::canonical_data_dir();
  if (!dir || !local_files::inside(*dir, target)) return failed("it is not in the app's data directory");

  if (::unlink(target.c_str()) != 0) return failed(paths::os_error_text(errno));
  return {};
}

}  // namespace capture
