#pragma once
// Where the files installed with the application live.
#include <filesystem>

#include "common/result.h"

namespace dictate {

// Relative to the resource directory.
inline constexpr const char* kModelRelativePath = "resources/ggml-base.en.bin";

// The directory that holds the executable; TALLYFERN_RESOURCE_DIR (an absolute
// path) replaces it, so tests and unusual installs can point elsewhere.
Result<std::filesystem::path> resource_dir();

// The full path of the shipped speech model, which need not exist; fails
// with "Failed to resolve whisper model resource: {error}".
Result<std::filesystem::path> resolve_model_path();

}  // namespace dictate
