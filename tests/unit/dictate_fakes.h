#pragma once
// Stand-ins for the speech engine, the clipboard and the keyboard, so the
// dictation pipeline can be exercised without a model, a display or a user.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dictate/clipboard.h"
#include "dictate/keyboard.h"
#include "dictate/speech_engine.h"

namespace fakes {

// ---- speech engine -----------------------------------------------------------

struct EngineScript {
  std::mutex mutex;
  std::optional<std::string> load_error;  // the engine's own text
  bool throw_on_load = false;
  std::string transcript = "hello world";
  std::optional<std::string> transcribe_error;
  bool throw_on_transcribe = false;
  std::function<void()> during_load;  // runs inside load (for overlap tests)

  std::atomic<int> loads{0};
  std::atomic<int> models_alive{0};
  std::atomic<int> transcriptions{0};
  size_t last_samples = 0;
  dictate::whisper::Decoding last_decoding;
};

class FakeModel final : public dictate::whisper::SpeechModel {
 public:
  explicit FakeModel(std::shared_ptr<EngineScript> s) : s_(std::move(s)) { ++s_->models_alive; }
  ~FakeModel() override { --s_->models_alive; }
  Result<std::string> transcribe(std::span<const float> samples, const dictate::whisper::Decoding& d) override {
    ++s_->transcriptions;
    std::lock_guard l(s_->mutex);
    s_->last_samples = samples.size();
    s_->last_decoding = d;
    if (s_->throw_on_transcribe) throw std::runtime_error("decoder blew up");
    if (s_->transcribe_error) return fail(*s_->transcribe_error);
    return s_->transcript;
  }

 private:
  std::shared_ptr<EngineScript> s_;
};

class FakeEngine final : public dictate::whisper::SpeechEngine {
 public:
  explicit FakeEngine(std::shared_ptr<EngineScript> s) : s_(std::move(s)) {}
  Result<std::unique_ptr<dictate::whisper::SpeechModel>> load(const std::string&) override {
    ++s_->loads;
    if (s_->during_load) s_->during_load();
    if (s_->throw_on_load) throw std::runtime_error("loader blew up");
    if (s_->load_error) return fail(*s_->load_error);
    return std::unique_ptr<dictate::whisper::SpeechModel>(new FakeModel(s_));
  }

 private:
  std::shared_ptr<EngineScript> s_;
};

// ---- clipboard -----------------------------------------------------------------

struct ClipboardState {
  std::mutex mutex;
  std::optional<std::string> content;
  std::vector<std::string> writes;
  std::optional<std::string> open_error, write_error;
  bool throw_on_read = false;
  std::optional<int> fail_reads_from;  // reads count from 0; this one and later fail
  int reads = 0;
  int opens = 0;

  std::optional<std::string> get() {
    std::lock_guard l(mutex);
    return content;
  }
  void set(std::optional<std::string> v) {
    std::lock_guard l(mutex);
    content = std::move(v);
  }
  std::vector<std::string> history() {
    std::lock_guard l(mutex);
    return writes;
  }
  // Polls until the content is `want` or the time is up.
  bool wait_for(const std::string& want, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (get() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return get() == want;
  }
};

class FakeClipboard final : public dictate::clipboard::Clipboard {
 public:
  explicit FakeClipboard(std::shared_ptr<ClipboardState> s) : s_(std::move(s)) {}
  Result<std::optional<std::string>> read_text() override {
    std::lock_guard l(s_->mutex);
    if (s_->throw_on_read) throw std::runtime_error("clipboard reader blew up");
    if (s_->fail_reads_from && s_->reads++ >= *s_->fail_reads_from) return fail("the clipboard owner did not answer");
    return s_->content;
  }
  Status write_text(const std::string& text) override {
    std::lock_guard l(s_->mutex);
    if (s_->write_error) return fail(*s_->write_error);
    s_->content = text;
    s_->writes.push_back(text);
    return {};
  }

 private:
  std::shared_ptr<ClipboardState> s_;
};

inline dictate::clipboard::Opener clipboard_opener(std::shared_ptr<ClipboardState> s) {
  return [s]() -> Result<std::unique_ptr<dictate::clipboard::Clipboard>> {
    std::lock_guard l(s->mutex);
    ++s->opens;
    if (s->open_error) return fail(*s->open_error);
    return std::unique_ptr<dictate::clipboard::Clipboard>(new FakeClipboard(s));
  };
}

// ---- keyboard ------------------------------------------------------------------

struct KeyboardState {
  std::mutex mutex;
  std::vector<std::string> events;  // "down Control_L", "click v", "up Control_L", "type ...", "close"
  std::optional<std::string> open_error;
  std::string fail_on;  // an event ("click v") that fails
  bool throw_on_type = false;

  std::vector<std::string> log() {
    std::lock_guard l(mutex);
    return events;
  }
};

class FakeKeyboard final : public dictate::keyboard::KeySender {
 public:
  explicit FakeKeyboard(std::shared_ptr<KeyboardState> s) : s_(std::move(s)) {}
  ~FakeKeyboard() override { record("close"); }
  Status key_down(const std::string& k) override { return record("down " + k); }
  Status key_up(const std::string& k) override { return record("up " + k); }
  Status click(const std::string& k) override { return record("click " + k); }
  Status type(std::string_view text) override {
    if (s_->throw_on_type) throw std::runtime_error("typist blew up");
    return record("type " + std::string(text));
  }

 private:
  Status record(const std::string& event) {
    std::lock_guard l(s_->mutex);
    s_->events.push_back(event);
    if (event == s_->fail_on) return fail("could not " + event);
    return {};
  }
  std::shared_ptr<KeyboardState> s_;
};

inline dictate::keyboard::Opener keyboard_opener(std::shared_ptr<KeyboardState> s) {
  return [s]() -> Result<std::unique_ptr<dictate::keyboard::KeySender>> {
    if (s->open_error) return fail(*s->open_error);
    return std::unique_ptr<dictate::keyboard::KeySender>(new FakeKeyboard(s));
  };
}

}  // namespace fakes
