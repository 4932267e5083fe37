#pragma once
// Plain GET requests for the updater, made synchronously on the calling
// (pool) thread with a libsoup session of its own. Never logs a URL: a
// download link may carry credentials. A body sent with a content coding
// (gzip, deflate) arrives decoded; lengths and limits count decoded bytes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace shell::plugins::updater {

struct HttpOptions {
  std::string user_agent;
  unsigned timeout_seconds = 30;  // for any one read or connection step
  size_t max_bytes = 0;           // the decoded body may not be longer
};

// The body of a 2xx answer; `status` receives the answer's status when set.
// `on_start` gets the number of bytes that will arrive, or none when the
// answer does not say (no Content-Length, or one that counts coded bytes);
// `on_chunk` gets each piece as it arrives.
Result<std::vector<uint8_t>> http_get(const std::string& url, const HttpOptions& options,
                                      unsigned* status = nullptr,
                                      const std::function<void(std::optional<uint64_t>)>& on_start = {},
                                      const std::function<void(size_t)>& on_chunk = {});

}  // namespace shell::plugins::updater
