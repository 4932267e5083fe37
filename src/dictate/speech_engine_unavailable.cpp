// The engine of builds without whisper.cpp: every load fails with a plain
// reason, after the caller's checks of the model file.
#ifndef TALLYFERN_HAVE_WHISPER
#include "dictate/speech_engine.h"

namespace dictate::whisper {

namespace {

class UnavailableEngine final : public SpeechEngine {
 public:
  Result<std::unique_ptr<SpeechModel>> load(const std::string&) override {
    return fail("speech engine not included in this build");
  }
};

}  // namespace

std::shared_ptr<SpeechEngine> default_speech_engine() { return std::make_shared<UnavailableEngine>(); }

}  // namespace dictate::whisper
#endif
