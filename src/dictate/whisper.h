#pragma once
// Local speech-to-text: the shipped model, loaded once per process and kept,
// and transcription of 16 kHz mono speech with the clean-up of the markers
// the model emits for non-speech.
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "common/result.h"
#include "dictate/speech_engine.h"

namespace dictate::whisper {

inline constexpr int kSampleRate = 16000;
// About -45 dBFS: anything quieter is not worth running the model on.
inline constexpr float kSilenceMaxAbs = 0.00562f;
// Shorter input than this (in seconds) is not worth running the model on.
inline constexpr double kMinSeconds = 0.1;

// The vocabulary hint given to every transcription.
const std::string& initial_prompt();

// Trimmed text, or empty text for blank input and the non-speech markers.
std::string clean_transcript(std::string_view text);

// The set-once model cell and the transcriptions over it.
class ModelStore {
 public:
  explicit ModelStore(std::shared_ptr<SpeechEngine> engine);

  // Loads the model unless one is loaded; answers the path of the stored
  // model. Two overlapping loads both succeed and the first stored wins.
  Result<std::filesystem::path> load(const std::filesystem::path& path);
  bool loaded() const;
  // The cleaned transcript (possibly empty). Silent or very short input is
  // answered with empty text before the model's lock is taken.
  Result<std::string> transcribe(std::span<const float> samples_16k);

  // For tests of the poisoned answers.
  void poison_for_test();

 private:
  struct Handle {
    Handle(std::filesystem::path p, std::unique_ptr<SpeechModel> m, int t)
        : path(std::move(p)), context(std::move(m)), threads(t) {}
    std::filesystem::path path;
    Guarded<std::unique_ptr<SpeechModel>> context;  // serialises transcriptions
    int threads;
  };
  std::shared_ptr<Handle> current() const;

  std::shared_ptr<SpeechEngine> engine_;
  mutable std::mutex cell_mutex_;
  std::shared_ptr<Handle> handle_;  // set at most once
};

// The process-wide model over the build's speech engine.
ModelStore& model_store();

inline Result<std::filesystem::path> load_model(const std::filesystem::path& path) { return model_store().load(path); }
inline Result<std::string> transcribe(std::span<const float> samples_16k) {
  return model_store().transcribe(samples_16k);
}
inline bool is_model_loaded() { return model_store().loaded(); }

}  // namespace dictate::whisper
