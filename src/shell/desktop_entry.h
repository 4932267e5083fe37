#pragma once
// Desktop Entry files and the MIME defaults list, as the desktop reads them:
// the URL-scheme handler and the launch-at-login entry are written here.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace shell::desktop {

// One Exec argument, quoted and escaped so the desktop hands it back
// unchanged (no field codes, no shell expansion).
std::string exec_arg(std::string_view arg);

struct Entry {
  std::string name;
  std::string exec;  // built with exec_arg, plus any field code
  bool no_display = false;
  std::vector<std::string> mime_types;
};

// The text of a .desktop file for `entry`.
std::string entry_text(const Entry& entry);

// Writes a file atomically, creating its directory.
Status write_file(const std::filesystem::path& path, const std::string& text);

// Makes `desktop_id` the default application of each MIME type in the
// mimeapps.list at `list`, keeping every other line of it.
Status set_default_handler(const std::filesystem::path& list, const std::string& desktop_id,
                           const std::vector<std::string>& mime_types);

// The running executable's path.
Result<std::string> executable_path();

// $XDG_DATA_HOME and $XDG_CONFIG_HOME as GLib (and so GIO) resolve them.
std::filesystem::path user_data_dir();
std::filesystem::path user_config_dir();

}  // namespace shell::desktop
