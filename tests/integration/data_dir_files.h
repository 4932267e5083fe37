#pragma once
// How many entries the app's data directory holds: a failed start must leave
// no recording file behind.
#include <filesystem>
#include <iterator>

#include "common/paths.h"

namespace testing_support {

inline size_t files_in_data_dir() {
  namespace fs = std::filesystem;
  auto dir = paths::app_data_dir();
  if (!dir || !fs::exists(*dir)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(*dir), fs::directory_iterator()));
}

}  // namespace testing_support
