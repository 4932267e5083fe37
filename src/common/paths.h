#pragma once
// The per-user data directory and time-stamped file names.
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

// <prefix><UTC %Y%m%d_%H%M%S><extension>
std::string timestamped_name(std::string_view prefix, std::string_view extension);

// A path as text for the page, invalid UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& p);

}  // namespace paths
