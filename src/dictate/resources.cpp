#include "dictate/resources.h"

#include <cerrno>
#include <cstdlib>

#include "common/paths.h"

namespace dictate {

Result<std::filesystem::path> resource_dir() {
  if (const char* dir = std::getenv("TALLYFERN_RESOURCE_DIR"); dir && *dir) {
    std::filesystem::path p(dir);
    if (!p.is_absolute()) return fail("TALLYFERN_RESOURCE_DIR is not an absolute path");
    return p;
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(paths::os_error_text(ec.value()));
  return exe.parent_path();
}

Result<std::filesystem::path> resolve_model_path() {
  auto dir = resource_dir();
  if (!dir) return fail("Failed to resolve whisper model resource: " + dir.error());
  return *dir / kModelRelativePath;
}

}  // namespace dictate
