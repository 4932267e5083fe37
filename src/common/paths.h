#pragma once
// The per-user data directory and time-stamped file names.
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace paths {

inline constexpr std::string_view kAppIdentifier = "org.tallyfern.desktop";

// The user's home: HOME when set and not empty, else the password database.
Result<std::filesystem::path> home_dir();
// XDG_DATA_HOME when absolute, else ~/.local/share.
Result<std::filesystem::path> data_home();
// <data home>/org.tallyfern.desktop, not created.
Result<std::filesystem::path> app_data_dir();
// The same, created with its parents (mode 0777 before umask).
Result<std::filesystem::path> ensure_app_data_dir();
// XDG_CACHE_HOME when absolute, else ~/.cache, joined with the identifier.
Result<std::filesystem::path> app_cache_dir();

// "{description} (os error {n})", the text callers show for a system error.
std::string os_error_text(int err);

// <prefix><UTC %Y%m%d_%H%M%S><extension>, at the current time or at `when`.
std::string timestamped_name(std::string_view prefix, std::string_view extension);
std::string timestamped_name(std::string_view prefix, std::string_view extension, std::time_t when);

// Creates `name` in `dir` as a new empty file (mode 0666 before umask),
// never opening one that exists: when the name is taken, "_2", "_3", ... go
// before the extension. Answers the path of the file it created.
Result<std::filesystem::path> create_new_file(const std::filesystem::path& dir, std::string_view name);

// The data directory (created on demand) holding a new, empty, time-stamped
// file: what the recorders write into.
Result<std::filesystem::path> new_timestamped_file(std::string_view prefix, std::string_view extension);

// A path as text for the page, invalid UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& p);

}  // namespace paths
