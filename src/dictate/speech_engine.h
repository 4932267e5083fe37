#pragma once
// The speech recogniser behind local dictation, kept behind a small
// interface so the model handling around it can be exercised without one.
#include <memory>
#include <span>
#include <string>

#include "common/result.h"

namespace dictate::whisper {

struct Decoding {
  int threads = 1;
  std::string language;
  std::string initial_prompt;
};

// One loaded model. Not safe for concurrent use: the caller serialises.
class SpeechModel {
 public:
  virtual ~SpeechModel() = default;
  // The segments' texts joined without separators, or the failure's text
  // ("Failed to create whisper state: …", "Whisper inference failed: …").
  virtual Result<std::string> transcribe(std::span<const float> samples_16k, const Decoding& decoding) = 0;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // Loads a model file; the error is the engine's own text, which the
  // caller reports after "Failed to load whisper model: ".
  virtual Result<std::unique_ptr<SpeechModel>> load(const std::string& path) = 0;
};

// whisper.cpp when the build has it, else an engine that says it is missing.
std::shared_ptr<SpeechEngine> default_speech_engine();

}  // namespace dictate::whisper
