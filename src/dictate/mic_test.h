#pragma once
// The set-up screen's microphone check: open the default input briefly and
// make sure it actually delivers audio.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace dictate {

class MicStream {
 public:
  virtual ~MicStream() = default;  // closes the stream
  // `on_block` for every delivered block, `on_error` for a device failure;
  // both on the stream's own thread.
  virtual Status start(std::function<void()> on_block, std::function<void(const std::string&)> on_error) = 0;
};

using MicOpener = std::function<Result<std::unique_ptr<MicStream>>()>;

// Holds the stream for `hold`; a stream that failed, or that delivered no
// block before `deadline` (counted from its start), fails the test.
Status test_microphone(const MicOpener& open, std::chrono::milliseconds hold = std::chrono::milliseconds(50),
                       std::chrono::milliseconds deadline = std::chrono::milliseconds(1000));

}  // namespace dictate
