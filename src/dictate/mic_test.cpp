#include "dictate/mic_test.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "common/audio_input.h"
#include "dictate/commands.h"

namespace dictate {

namespace {

// The default ALSA input; its blocks are dropped unread.
class DefaultMic final : public MicStream {
 public:
  explicit DefaultMic(std::unique_ptr<audio_input::Stream> stream) : stream_(std::move(stream)) {}
  Status start(std::function<void()> on_block, std::function<void(const std::string&)> on_error) override {
    return stream_->start(
        [on_block = std::move(on_block)](const void*, size_t frames) {
          if (frames > 0) on_block();
        },
        std::move(on_error));
  }

 private:
  std::unique_ptr<audio_input::Stream> stream_;
};

Result<std::unique_ptr<MicStream>> open_default_mic() {
  auto stream = audio_input::Stream::open_default();
  if (!stream) return fail(stream.error());
  return std::unique_ptr<MicStream>(new DefaultMic(std::move(*stream)));
}

}  // namespace

Status test_microphone(const MicOpener& open, std::chrono::milliseconds hold, std::chrono::milliseconds deadline) {
  auto stream = open();
  if (!stream) return fail(stream.error());

  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    bool block = false;
    std::optional<std::string> error;
  };
  auto seen = std::make_shared<Seen>();
  const auto started_at = std::chrono::steady_clock::now();
  auto started = (*stream)->start(
      [seen] {
        std::lock_guard l(seen->mutex);
        if (!seen->block) {
          seen->block = true;
          seen->changed.notify_all();
        }
      },
      [seen](const std::string& error) {
        std::fprintf(stderr, "[dictate/test_mic] stream error: %s\n", error.c_str());
        std::lock_guard l(seen->mutex);
        if (!seen->error) seen->error = error;
        seen->changed.notify_all();
      });
  if (!started) return fail("Failed to play test stream: " + started.error());

  std::this_thread::sleep_for(hold);
  {
    // A device that is slow to start still gets until the deadline for its
    // first block; one that never delivers is not a working microphone.
    std::unique_lock l(seen->mutex);
    seen->changed.wait_until(l, started_at + deadline, [&] { return seen->block || seen->error.has_value(); });
  }
  stream->reset();  // closes the device; no callback runs after this

  std::lock_guard l(seen->mutex);
  if (seen->error) return fail("Failed to play test stream: " + *seen->error);
  if (!seen->block) return fail("Failed to play test stream: the microphone delivered no audio");
  return {};
}

Status dictate_test_mic() { return test_microphone(open_default_mic); }

}  // namespace dictate
