// The dictation session's commands and the stop-and-paste pipeline that
// turns a finished capture into text in the focused application.
#include <utility>

#include "dictate/commands.h"
#include "dictate/job.h"
#include "dictate/paste.h"
#include "dictate/services.h"
#include "dictate/text.h"

namespace dictate {

using Clock = std::chrono::steady_clock;

Result<DictateStopResult> stop_and_paste(DictateSession& session, const Services& services,
                                         std::optional<uint64_t> restore_clipboard_ms) {
  ForegroundSnapshot snapshot;
  std::optional<Clock::time_point> started_at;
  {
    auto inner = session.inner.lock();
    if (!inner) return fail(kPoisonedLock);
    if (!(*inner)->foreground) return fail("No active dictation session");
    snapshot = *std::exchange((*inner)->foreground, std::nullopt);
    started_at = std::exchange((*inner)->started_at, std::nullopt);
  }

  auto samples = services.drain_capture();
  if (!samples) return fail(samples.error());
  DictateStopResult out;
  out.transcribe.audio_duration_ms = started_at ? text::whole_ms(Clock::now() - *started_at) : 0;
  if (samples->empty()) {
    services.hide_hud();
    return out;
  }

  auto path = services.model_path();
  if (!path) return fail(path.error());
  auto loaded = run_job([&] { return services.model->load(*path); });
  if (!loaded) return fail("Model load task panicked: " + loaded.error());
  if (!*loaded) return fail(loaded->error());

  const auto inference_started = Clock::now();
  out.transcribe.samples = samples->size();
  auto transcript = run_job([&, audio = std::move(*samples)] { return services.model->transcribe(audio); });
  if (!transcript) return fail("Inference task panicked: " + transcript.error());
  if (!*transcript) return fail(transcript->error());
  out.transcribe.inference_ms = text::whole_ms(Clock::now() - inference_started);
  out.transcribe.text = std::move(**transcript);

  if (text::trim_whitespace(out.transcribe.text).empty()) {
    services.hide_hud();
    return out;
  }

  const uint64_t restore_ms = restore_clipboard_ms.value_or(paste::kDefaultRestoreMs);
  auto pasted = run_job([&] { return services.paste(out.transcribe.text, snapshot, restore_ms); });
  if (pasted) {
    out.paste = std::move(*pasted);
  } else {
    out.paste = PasteResult{};
    out.paste.error = "paste task panicked: " + pasted.error();
  }
  services.hide_hud();
  return out;
}

namespace {

Status clear_session(DictateSession& session) {
  auto inner = session.inner.lock();
  if (!inner) return fail(kPoisonedLock);
  (*inner)->foreground.reset();
  (*inner)->started_at.reset();
  return {};
}

}  // namespace

Status cancel_session(DictateSession& session, const Services& services) {
  if (auto cancelled = services.cancel_capture(); !cancelled) return cancelled;
  return live_stop_session(session, services);
}

Status live_stop_session(DictateSession& session, const Services& services) {
  if (auto cleared = clear_session(session); !cleared) return cleared;
  services.hide_hud();
  return {};
}

bool session_active(DictateSession& session) {
  auto inner = session.inner.lock();
  return inner && (*inner)->foreground.has_value();
}

// ---- command bodies --------------------------------------------------------

Result<DictateStopResult> dictate_stop_and_paste(DictateSession& session, shell::Application& app,
                                                 std::optional<uint64_t> restore_clipboard_ms) {
  return stop_and_paste(session, desktop_services(app), restore_clipboard_ms);
}

Status dictate_cancel(shell::Application& app, DictateSession& session) {
  return cancel_session(session, desktop_services(app));
}

Status dictate_live_stop(shell::Application& app, DictateSession& session) {
  return live_stop_session(session, desktop_services(app));
}

bool dictate_is_active(DictateSession& session) { return session_active(session); }

}  // namespace dictate
