#include "dictate/whisper.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "common/paths.h"
#include "common/utf8.h"
#include "dictate/text.h"

namespace dictate::whisper {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMarkers[] = {
    "[BLANK_AUDIO]", "[ Silence ]", "[silence]", "(silence)", "[Music]", "(music)", "[ Music ]",
    "Thanks for watching!", "Thank you for watching.", "Subscribe!", "you", ".",
};

// Physical cores (not hardware threads), 1 to 8.
int transcription_threads() {
  std::set<std::pair<std::string, std::string>> cores;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, physical;
  while (std::getline(cpuinfo, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key(text::trim_whitespace(std::string_view(line).substr(0, colon)));
    std::string value(text::trim_whitespace(std::string_view(line).substr(colon + 1)));
    if (key == "physical id") physical = value;
    else if (key == "core id") cores.emplace(physical, value);
  }
  long n = cores.empty() ? static_cast<long>(std::thread::hardware_concurrency()) : static_cast<long>(cores.size());
  return static_cast<int>(std::clamp(n, 1L, 8L));
}

}  // namespace

const std::string& initial_prompt() {
  static const std::string prompt =
      "Transcribe spoken English clearly. Common terms: TypeScript, JavaScript, React, Next.js, Tailwind, Expo, "
      "async, await, const, function, return, useState, useEffect, useCallback, useMemo, className, onClick, "
      "Tally Fern, Zeru Zazuru, Claude, Cursor, Windsurf, ChatGPT, Copilot, Cline, Hono, Bun, Drizzle, BullMQ, "
      "Redis, PostgreSQL, GTK, npm, Docker, Railway, GitHub, OAuth, JWT, REST, WebSocket, \u2318V, Cmd+V, Ctrl+V.";
  return prompt;
}

std::string clean_transcript(std::string_view raw) {
  std::string_view trimmed = text::trim_whitespace(raw);
  for (std::string_view marker : kMarkers)
    if (text::ascii_iequals(trimmed, marker)) return {};
  return std::string(trimmed);
}

ModelStore::ModelStore(std::shared_ptr<SpeechEngine> engine) : engine_(std::move(engine)) {}

std::shared_ptr<ModelStore::Handle> ModelStore::current() const {
  std::lock_guard l(cell_mutex_);
  return handle_;
}

bool ModelStore::loaded() const { return current() != nullptr; }

Result<std::filesystem::path> ModelStore::load(const std::filesystem::path& path) {
  if (auto h = current()) return h->path;

  // A directory or other non-file at the path is not a model either.
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status))
    return fail("Whisper model file not found at " + paths::display(path) + ". Did the bundle ship correctly?");
  if (!utf8::valid(path.native())) return fail("Model path contains non-UTF8 characters");

  std::fprintf(stderr, "[dictate/whisper] loading model from %s\n", path.c_str());
  auto started = Clock::now();
  auto model = engine_->load(path.native());
  if (!model) return fail("Failed to load whisper model: " + model.error());
  int threads = transcription_threads();
  std::fprintf(stderr, "[dictate/whisper] model loaded in %s (%d threads)\n",
               text::format_elapsed(Clock::now() - started).c_str(), threads);

  auto handle = std::make_shared<Handle>(path, std::move(*model), threads);
  {
    std::lock_guard l(cell_mutex_);
    // Another load may have finished first: it stays, and ours is released.
    if (!handle_) handle_ = std::move(handle);
  }
  return path;
}

Result<std::string> ModelStore::transcribe(std::span<const float> samples) {
  auto handle = current();
  if (!handle) return fail("Whisper model not loaded \u2014 call load_model() first");
  if (samples.empty()) return std::string();

  float max_abs = 0.0f;
  for (float s : samples)
    if (!std::isnan(s)) max_abs = std::max(max_abs, std::fabs(s));
  if (max_abs < kSilenceMaxAbs) {
    std::fprintf(stderr, "[dictate/whisper] skipping inference \u2014 silent input (max_abs=%.5f)\n", max_abs);
    return std::string();
  }
  double seconds = static_cast<double>(samples.size()) / static_cast<double>(kSampleRate);
  if (seconds < kMinSeconds) {
    std::fprintf(stderr, "[dictate/whisper] skipping inference \u2014 too short (%.2fs)\n", seconds);
    return std::string();
  }

  auto started = Clock::now();
  auto context = handle->context.lock();
  if (!context) return fail(std::string("Whisper context mutex poisoned: ") + kPoisonedLock);
  Decoding decoding{handle->threads, "en", initial_prompt()};
  auto raw = (**context)->transcribe(samples, decoding);
  if (!raw) return fail(raw.error());
  std::string cleaned = clean_transcript(*raw);
  // The transcript itself stays out of the log: it is what the user said.
  std::fprintf(stderr, "[dictate/whisper] %.2fs audio \u2192 %zu chars in %s\n", seconds, cleaned.size(),
               text::format_elapsed(Clock::now() - started).c_str());
  return cleaned;
}

void ModelStore::poison_for_test() {
  if (auto h = current()) h->context.poison_for_test();
}

ModelStore& model_store() {
  static ModelStore store(default_speech_engine());
  return store;
}

}  // namespace dictate::whisper
