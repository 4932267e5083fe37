// The speech engine over whisper.cpp's C API (CPU only).
#ifdef TALLYFERN_HAVE_WHISPER
#include <whisper.h>

#include "dictate/speech_engine.h"
#include "common/utf8.h"

namespace dictate::whisper {

namespace {

struct ContextFree {
  void operator()(whisper_context* c) const { whisper_free(c); }
};
struct StateFree {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};
using ContextPtr = std::unique_ptr<whisper_context, ContextFree>;
using StatePtr = std::unique_ptr<whisper_state, StateFree>;

constexpr const char* kNewContextFailed = "Failed to create a new whisper context.";

std::string inference_error(int code) {
  switch (code) {
    case -1: return "Failed to calculate the spectrogram for some reason.";
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    default: return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
  }
}

class WhisperModel final : public SpeechModel {
 public:
  explicit WhisperModel(ContextPtr context) : context_(std::move(context)) {}

  Result<std::string> transcribe(std::span<const float> samples, const Decoding& d) override {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = d.threads;
    params.translate = false;
    params.language = d.language.c_str();
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.initial_prompt = d.initial_prompt.c_str();
    params.no_context = true;
    params.single_segment = false;
    params.temperature = 0.0f;

    StatePtr state(whisper_init_state(context_.get()));
    if (!state) return fail(std::string("Failed to create whisper state: ") + kNewContextFailed);
    int rc = whisper_full_with_state(context_.get(), state.get(), params, samples.data(),
                                     static_cast<int>(samples.size()));
    if (rc != 0) return fail("Whisper inference failed: " + inference_error(rc));
    std::string text;
    int segments = whisper_full_n_segments_from_state(state.get());
    for (int i = 0; i < segments; ++i) {
      const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
      if (segment) text += utf8::replace_invalid(segment);
    }
    return text;
  }

 private:
  ContextPtr context_;
};

class WhisperEngine final : public SpeechEngine {
 public:
  Result<std::unique_ptr<SpeechModel>> load(const std::string& path) override {
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = false;
    cparams.flash_attn = false;
    cparams.gpu_device = 0;
    cparams.dtw_token_timestamps = false;
    cparams.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    cparams.dtw_n_top = -1;
    cparams.dtw_aheads = whisper_aheads{0, nullptr};
    cparams.dtw_mem_size = 128u * 1024 * 1024;
    ContextPtr context(whisper_init_from_file_with_params_no_state(path.c_str(), cparams));
    if (!context) return fail(kNewContextFailed);
    return std::unique_ptr<SpeechModel>(new WhisperModel(std::move(context)));
  }
};

}  // namespace

std::shared_ptr<SpeechEngine> default_speech_engine() { return std::make_shared<WhisperEngine>(); }

}  // namespace dictate::whisper
#endif
