// The commands around the shipped speech model: its status, the warm-up,
// and the short test recording of the set-up screen.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/paths.h"
#include "dictate/commands.h"
#include "dictate/job.h"
#include "dictate/services.h"
#include "dictate/text.h"

namespace dictate {

using Clock = std::chrono::steady_clock;

ModelStatus model_status(const Services& services) {
  ModelStatus status;
  auto path = services.model_path();
  if (!path) {
    std::fprintf(stderr, "[dictate] resolve_model_path failed: %s\n", path.error().c_str());
    return status;
  }
  // Only a file (or a link to one) is a model; a directory there is not.
  std::error_code ec;
  status.available = std::filesystem::is_regular_file(*path, ec);
  if (status.available) {
    uintmax_t size = std::filesystem::file_size(*path, ec);
    if (!ec) status.size_bytes = size;
  }
  status.loaded = services.model->loaded();
  status.path = paths::display(*path);
  return status;
}

Status warmup_model(const Services& services) {
  auto path = services.model_path();
  if (!path) return fail(path.error());
  auto loaded = run_job([&] { return services.model->load(*path); });
  if (!loaded) return fail("Warmup task panicked: " + loaded.error());
  if (!*loaded) return fail(loaded->error());
  return {};
}

Result<TestRecording> start_test_transcription(const Services& services, uint64_t duration_secs) {
  auto path = services.model_path();
  if (!path) return fail(path.error());
  auto loaded = run_job([&] { return services.model->load(*path); });
  if (!loaded) return fail("Model load task panicked: " + loaded.error());
  if (!*loaded) return fail(loaded->error());

  if (auto started = services.start_capture(); !started) return fail(started.error());
  TestRecording recording;
  recording.started = Clock::now();
  recording.length = std::chrono::seconds(std::clamp<uint64_t>(duration_secs, 1, 30));
  return recording;
}

Result<TranscribeResult> finish_test_transcription(const Services& services, const TestRecording& recording) {
  auto samples = services.drain_capture();
  if (!samples) return fail(samples.error());

  TranscribeResult result;
  result.audio_duration_ms = text::whole_ms(Clock::now() - recording.started);
  result.samples = samples->size();
  const auto inference_started = Clock::now();
  auto transcript = run_job([&, audio = std::move(*samples)] { return services.model->transcribe(audio); });
  if (!transcript) return fail("Inference task panicked: " + transcript.error());
  if (!*transcript) return fail(transcript->error());
  result.inference_ms = text::whole_ms(Clock::now() - inference_started);
  result.text = std::move(**transcript);
  return result;
}

Result<TranscribeResult> test_transcribe(const Services& services, uint64_t duration_secs) {
  auto recording = start_test_transcription(services, duration_secs);
  if (!recording) return fail(recording.error());
  services.wait(recording->length);
  return finish_test_transcription(services, *recording);
}

// ---- command bodies --------------------------------------------------------

ModelStatus dictate_model_status(shell::Application& app) { return model_status(desktop_services(app)); }

Status dictate_warmup_model(shell::Application& app) { return warmup_model(desktop_services(app)); }

Result<TestRecording> dictate_test_transcribe_start(shell::Application& app, uint64_t duration_secs) {
  return start_test_transcription(desktop_services(app), duration_secs);
}

Result<TranscribeResult> dictate_test_transcribe_finish(shell::Application& app, const TestRecording& recording) {
  return finish_test_transcription(desktop_services(app), recording);
}

}  // namespace dictate
