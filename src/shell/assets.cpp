#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/utf8.h"

namespace shell {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  auto it = std::find_if(assets_.begin(), assets_.end(), [&](const EmbeddedAsset& a) { return a.path == key; });
  return it == assets_.end() ? nullptr : &*it;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view request_path) {
  std::string path(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  path = utf8::replace_invalid(percent_decode(path));
  if (path.empty() || path == "/") path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (table.find("/" + candidate)) return "/" + candidate;
  }
  if (std::getenv("TALLYFERN_DEBUG")) std::fprintf(stderr, "Asset `%s` not found; fallback to index.html\n", path.c_str());
  if (table.find("/index.html")) return std::string("/index.html");
  return std::nullopt;
}

std::string page_policy(const std::vector<std::string>& directives, std::span<const std::string_view> script_hashes) {
  std::string out;
  for (const std::string& d : directives) {
    std::string directive = d;
    if (!script_hashes.empty() && (d == "script-src" || d.starts_with("script-src "))) {
      if (directive.find(" 'self'") == std::string::npos) directive += " 'self'";
      for (auto h : script_hashes) {
        directive += ' ';
        directive += h;
      }
    }
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

std::string content_type_for(std::string_view key, std::string_view body) {
  static const std::pair<std::string_view, std::string_view> by_extension[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".woff2", "font/woff2"},    {".woff", "font/woff"},
      {".ico", "image/x-icon"},     {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  for (auto [ext, type] : by_extension)
    if (key.ends_with(ext)) return std::string(type);
  // Otherwise sniff the few kinds the UI can carry.
  if (body.starts_with("\x89PNG")) return "image/png";
  if (body.starts_with("wOF2")) return "font/woff2";
  if (body.starts_with("wOFF")) return "font/woff";
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t expected) {
  std::string out(expected, '\0');
  size_t out_size = expected;
  if (BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != expected)
    return std::nullopt;
  return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       const std::vector<std::string>& policy) {
  auto key = resolve_asset_key(table, request_path);
  if (!key) return std::nullopt;
  const EmbeddedAsset* asset = table.find(*key);
  auto body = brotli_decompress(asset->stored, asset->stored_size, asset->size);
  if (!body) return std::nullopt;
  ServedAsset served{*key, std::move(*body), "", std::nullopt};
  served.content_type = content_type_for(*key, served.body);
  if (key->ends_with(".html")) served.csp = page_policy(policy, table.script_hashes());
  return served;
}

}  // namespace shell
