#pragma once
// The dictation result records, written as JSON with snake_case keys in
// their declared order.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace dictate {

struct TranscribeResult {
  std::string text;  // cleaned transcript; empty for silence
  uint64_t audio_duration_ms = 0;
  uint64_t inference_ms = 0;
  uint64_t samples = 0;  // 16 kHz samples
};

// A test recording under way: when its capture started and how long it
// records before the transcription.
struct TestRecording {
  std::chrono::steady_clock::time_point started;
  std::chrono::milliseconds length{0};
};

struct PasteResult {
  bool pasted = false;
  bool secure_input = false;
  bool clipboard_saved = false;
  uint64_t latency_ms = 0;
  std::optional<std::string> error;
};

struct TypeTextResult {
  bool typed = false;
  bool secure_input = false;
  bool skipped_self = false;
  std::optional<std::string> error;
};

struct DictateStopResult {
  TranscribeResult transcribe;
  PasteResult paste;
};

struct ModelStatus {
  bool available = false;
  bool loaded = false;
  std::optional<std::string> path;
  std::optional<uint64_t> size_bytes;
};

Json to_json(const TranscribeResult& r);
Json to_json(const PasteResult& r);
Json to_json(const TypeTextResult& r);
Json to_json(const DictateStopResult& r);
Json to_json(const ModelStatus& r);

}  // namespace dictate
