#include "shell/bridge_module.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <memory>
#include <string_view>

// From bridge_module_data.S: the module's bytes.
extern "C" const char tf_bridge_module_data[];
extern "C" const char tf_bridge_module_end[];

namespace shell {

namespace {

constexpr char kModuleName[] = "libtallyfern-bridge.so";

std::string_view module_bytes() {
  return {tf_bridge_module_data, static_cast<size_t>(tf_bridge_module_end - tf_bridge_module_data)};
}

bool holds(const std::string& path, std::string_view bytes) {
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &size, nullptr)) return false;
  bool same = std::string_view(contents, size) == bytes;
  g_free(contents);
  return same;
}

}  // namespace

Result<std::string> write_bridge_module() {
  std::string_view bytes = module_bytes();
  if (bytes.empty()) return fail("the bridge module is missing from this build");
  std::unique_ptr<gchar, decltype(&g_free)> digest(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()),
      g_free);
  // Only this user may write where the web process loads code from.
  std::string dir = std::string(g_get_user_runtime_dir()) + "/tallyfern-desktop/bridge-" + std::string(digest.get(), 16);
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("cannot create " + dir);
  std::string path = dir + "/" + kModuleName;
  if (holds(path, bytes)) return dir;
  // Written beside and renamed over, so a web process never loads half a file.
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    std::string why = error->message;
    g_error_free(error);
    return fail("cannot write the bridge module: " + why);
  }
  return dir;
}

}  // namespace shell
