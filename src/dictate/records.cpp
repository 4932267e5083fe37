#include "dictate/records.h"

namespace dictate {

static Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

Json to_json(const TranscribeResult& r) {
  return Json{{"text", r.text}, {"audio_duration_ms", r.audio_duration_ms}, {"inference_ms", r.inference_ms},
              {"samples", r.samples}};
}

Json to_json(const PasteResult& r) {
  return Json{{"pasted", r.pasted}, {"secure_input", r.secure_input}, {"clipboard_saved", r.clipboard_saved},
              {"latency_ms", r.latency_ms}, {"error", optional_text(r.error)}};
}

Json to_json(const TypeTextResult& r) {
  return Json{{"typed", r.typed}, {"secure_input", r.secure_input}, {"skipped_self", r.skipped_self},
              {"error", optional_text(r.error)}};
}

Json to_json(const DictateStopResult& r) {
  return Json{{"transcribe", to_json(r.transcribe)}, {"paste", to_json(r.paste)}};
}

Json to_json(const ModelStatus& r) {
  return Json{{"available", r.available}, {"loaded", r.loaded}, {"path", optional_text(r.path)},
              {"size_bytes", r.size_bytes ? Json(*r.size_bytes) : Json()}};
}

}  // namespace dictate
