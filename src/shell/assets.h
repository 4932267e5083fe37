#pragma once
// The embedded UI and how the app's URI scheme serves it.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct EmbeddedAsset {
  std::string_view path;        // "/index.html"
  const unsigned char* stored;  // brotli stream
  std::size_t stored_size;
  std::size_t size;             // uncompressed
};

class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> script_hashes)
      : assets_(assets), script_hashes_(script_hashes) {}

  const EmbeddedAsset* find(std::string_view key) const;
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }
  std::span<const EmbeddedAsset> all() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const std::string_view> script_hashes_;
};

struct ServedAsset {
  std::string key;           // the asset actually served
  std::string body;          // uncompressed bytes
  std::string content_type;
  std::optional<std::string> csp;  // HTML only
};

// The asset a request path resolves to: the path itself, then with ".html",
// then with "/index.html", then index.html. Empty when even that is missing.
std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view request_path);

// Serves a request path; nothing when index.html itself is missing.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       const std::vector<std::string>& policy);

// The page's policy: the configured directives with the script hashes added
// to script-src ('self' added first when missing), joined by "; ".
std::string page_policy(const std::vector<std::string>& directives, std::span<const std::string_view> script_hashes);

std::string content_type_for(std::string_view key, std::string_view body);

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t expected);

std::string percent_decode(std::string_view in);

}  // namespace shell
