#pragma once
// The built web UI, generated at build time (see tools/embed_assets.cpp).
#include <span>
#include <string_view>

#include "shell/assets.h"

namespace config {
using shell::EmbeddedAsset;
std::span<const EmbeddedAsset> embedded_assets();
// "'sha256-<base64>'" of every script asset, for the page's policy.
std::span<const std::string_view> embedded_script_hashes();
}  // namespace config
