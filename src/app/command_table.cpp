#include "app/command_table.h"

#include <algorithm>
#include <vector>

#include "agent/commands.h"
#include "app/credentials.h"
#include "app/hotkey_release.h"
#include "capture/commands.h"
#include "dictate/commands.h"
#include "meeting/commands.h"
#include "shell/application.h"

namespace app {

shell::Application& CommandContext::app() const { return *call.app; }

shell::Window* CommandContext::window() const { return call.app ? call.app->window(call.window_label) : nullptr; }

// Records that the page sends are read by their own rules.
template <>
Result<dictate::ForegroundSnapshot> read_json(const Json& value) {
  return dictate::foreground_snapshot_from_json(value);
}
template <>
Result<capture::RegionRect> read_json(const Json& value) {
  return capture::region_rect_from_json(value);
}

namespace {

// ---- answers -----------------------------------------------------------------

Json value_json(const std::string& v) { return v; }
Json value_json(bool v) { return v; }
Json value_json(uint64_t v) { return v; }
Json value_json(float v) { return json::f32(v); }
template <class T>
  requires requires(const T& t) { to_json(t); }
Json value_json(const T& record) {
  return to_json(record);
}
template <class T>
Json value_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(value_json(item));
  return out;
}

template <class T>
Result<Json> answer(const Result<T>& r) {
  if (!r) return fail(r.error());
  return value_json(*r);
}
Result<Json> answer(const Status& s) {
  if (!s) return fail(s.error());
  return Json();
}
template <class T>
  requires(!requires { typename T::error_type; })
Result<Json> answer(const T& value) {
  return value_json(value);
}
Result<Json> null_answer() { return Json(); }

// What a recorder's wait that holds no thread hands its outcome to.
template <class T>
capture::Then<T> answering(Answer done) {
  return [done = std::move(done)](Result<T> r) { done(answer(r)); };
}
// A recorder's start: its failure at once, or the path once its stream runs.
void start_then_answer(Result<capture::PendingStart> pending, Answer done) {
  if (!pending) return done(fail(std::move(pending.error())));
  (*pending)(answering<std::string>(std::move(done)));
}

#define ARG(var, kind, key)                        \
  auto var = ctx.args.required<kind>(key);         \
  if (!var) return fail(std::move(var.error()))
#define OPT(var, kind, key)                        \
  auto var = ctx.args.optional<kind>(key);         \
  if (!var) return fail(std::move(var.error()))

using Ctx = CommandContext;

void after_hotkey_release(const shell::Invoke& call, std::function<void()> ready) {
  if (!call.app) return ready();  // no application, no hotkey
  call.app->state<HotkeyRelease>().after_release(std::move(ready));
}

constexpr Runs Main = Runs::Main, Worker = Runs::Worker, Blocking = Runs::Blocking, Typing = Runs::Typing,
               Upload = Runs::Upload;

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = {
      // ---- credentials -------------------------------------------------------
      {"set_credential", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(key, std::string, "key");
         ARG(value, std::string, "value");
         return answer(set_credential(*key, *value));
       }},
      {"get_credential", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(key, std::string, "key");
         return answer(get_credential(*key));
       }},
      {"delete_credential", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(key, std::string, "key");
         return answer(delete_credential(*key));
       }},

      // ---- dictation and Zeru Zazuru -----------------------------------------
      {"dictate_start", Main,
       [](Ctx& ctx) -> Result<Json> { return answer(dictate::dictate_start(ctx.app(), *ctx.session)); }},
      {"dictate_stop_and_paste", Blocking,
       [](Ctx& ctx) -> Result<Json> {
         OPT(restore, uint64_t, "restoreClipboardMs");
         return answer(dictate::dictate_stop_and_paste(*ctx.session, ctx.app(), *restore));
       }},
      {"dictate_cancel", Main,
       [](Ctx& ctx) -> Result<Json> { return answer(dictate::dictate_cancel(ctx.app(), *ctx.session)); }},
      {"dictate_is_active", Main,
       [](Ctx& ctx) -> Result<Json> { return answer(dictate::dictate_is_active(*ctx.session)); }},
      {"dictate_current_rms", Main, [](Ctx&) -> Result<Json> { return answer(dictate::dictate_current_rms()); }},
      {"dictate_current_duration_ms", Main,
       [](Ctx&) -> Result<Json> { return answer(dictate::dictate_current_duration_ms()); }},
      {"dictate_hud_drag", Main,
       [](Ctx& ctx) -> Result<Json> {
         shell::Window* w = ctx.window();
         if (!w) return fail("start_dragging failed: the calling window is gone");
         return answer(dictate::dictate_hud_drag(*w));
       }},
      {"dictate_live_start", Main,
       [](Ctx& ctx) -> Result<Json> { return answer(dictate::dictate_live_start(ctx.app(), *ctx.session)); }},
      {"dictate_live_stop", Main,
       [](Ctx& ctx) -> Result<Json> { return answer(dictate::dictate_live_stop(ctx.app(), *ctx.session)); }},
      {"dictate_live_restart_segment", Main, [](Ctx&) -> Result<Json> { return null_answer(); }},
      {"dictate_stream_start", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(token, std::string, "token");
         return answer(dictate::dictate_stream_start(ctx.app(), std::move(*token)));
       }},
      {"dictate_stream_stop", Main, [](Ctx&) -> Result<Json> { return answer(dictate::dictate_stream_stop()); }},
      {"dictate_type_text", Typing,
       [](Ctx& ctx) -> Result<Json> {
         ARG(text, std::string, "text");
         return answer(dictate::dictate_type_text(std::move(*text)));
       }},
      {"dictate_paste", Blocking,
       [](Ctx& ctx) -> Result<Json> {
         ARG(text, std::string, "text");
         ARG(snapshot, dictate::ForegroundSnapshot, "snapshot");
         OPT(restore, uint64_t, "restoreClipboardMs");
         return answer(dictate::dictate_paste(std::move(*text), std::move(*snapshot), *restore));
       }},
      {"dictate_capture_foreground", Main,
       [](Ctx&) -> Result<Json> { return answer(dictate::dictate_capture_foreground()); }},
      // Its Super+S must reach the focused window on its own, so it waits
      // for the dictation hotkey (which starts it) to come up.
      {"dictate_native_toggle", Main, [](Ctx&) -> Result<Json> { return answer(dictate::dictate_native_toggle()); },
       after_hotkey_release},
      {"dictate_test_mic", Main, [](Ctx&) -> Result<Json> { return answer(dictate::dictate_test_mic()); }},
      {"dictate_test_transcribe", Blocking, nullptr, nullptr, nullptr, nullptr,
       [](Ctx& ctx) -> Result<Timed> {
         ARG(secs, uint64_t, "durationSecs");
         auto recording = dictate::dictate_test_transcribe_start(ctx.app(), *secs);
         if (!recording) return fail(std::move(recording.error()));
         return Timed{recording->length, [app = &ctx.app(), recording = *recording] {
                        return answer(dictate::dictate_test_transcribe_finish(*app, recording));
                      }};
       }},
      {"dictate_warmup_model", Blocking,
       [](Ctx& ctx) -> Result<Json> { return answer(dictate::dictate_warmup_model(ctx.app())); }},
      {"dictate_model_status", Main,
       [](Ctx& ctx) -> Result<Json> { return answer(dictate::dictate_model_status(ctx.app())); }},
      {"dictate_check_accessibility", Main,
       [](Ctx&) -> Result<Json> { return answer(dictate::dictate_check_accessibility()); }},
      {"dictate_request_accessibility", Main,
       [](Ctx&) -> Result<Json> { return answer(dictate::dictate_request_accessibility()); }},
      {"dictate_open_accessibility_settings", Main,
       [](Ctx&) -> Result<Json> {
         dictate::dictate_open_accessibility_settings();
         return null_answer();
       }},
      {"dictate_open_microphone_settings", Main, [](Ctx&) -> Result<Json> { return null_answer(); }},
      {"dictate_is_secure_input_enabled", Main, [](Ctx&) -> Result<Json> { return answer(false); }},
      {"zeruzazuru_native_available", Main, [](Ctx&) -> Result<Json> { return answer(false); }},
      {"zeruzazuru_start_native_speech", Main,
       [](Ctx&) -> Result<Json> { return fail("Native speech recognition is not yet implemented on this platform."); }},
      {"zeruzazuru_stop_native_speech", Main, [](Ctx&) -> Result<Json> { return null_answer(); }},

      // ---- recording and capture ------------------------------------------------
      {"start_audio_recording", Main, nullptr, nullptr, nullptr,
       [](Ctx& ctx, Answer done) { start_then_answer(capture::start_audio_recording(ctx.app()), std::move(done)); }},
      {"stop_audio_recording", Main, nullptr, nullptr, nullptr,
       [](Ctx&, Answer done) { capture::stop_audio_recording(answering<capture::RecordingStatus>(std::move(done))); }},
      {"toggle_pause_recording", Main,
       [](Ctx&) -> Result<Json> { return answer(capture::toggle_pause_recording()); }},
      {"get_recording_status", Main, [](Ctx&) -> Result<Json> { return answer(capture::get_recording_status()); }},
      {"start_system_audio_recording", Main, nullptr, nullptr, nullptr,
       [](Ctx& ctx, Answer done) {
         auto want_video = ctx.args.optional<bool>("wantVideo");
         if (!want_video) return done(fail(std::move(want_video.error())));
         start_then_answer(capture::start_system_audio_recording(ctx.app(), *want_video), std::move(done));
       }},
      {"stop_system_audio_recording", Worker, nullptr, nullptr, nullptr,
       [](Ctx&, Answer done) {
         capture::stop_system_audio_recording(answering<capture::SystemAudioStatus>(std::move(done)));
       }},
      {"get_system_audio_status", Main,
       [](Ctx&) -> Result<Json> { return answer(capture::get_system_audio_status()); }},
      {"start_screen_recording", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(mode, std::string, "mode");
         OPT(rect, capture::RegionRect, "rect");
         OPT(window_id, int64_t, "windowId");
         OPT(show_clicks, bool, "showClicks");
         return answer(capture::start_screen_recording(ctx.app(), std::move(*mode), *rect, *window_id, *show_clicks));
       }},
      {"stop_screen_recording", Main,
       [](Ctx& ctx) -> Result<Json> { return answer(capture::stop_screen_recording(ctx.app())); }},
      {"get_screen_recording_status", Main,
       [](Ctx&) -> Result<Json> { return answer(capture::get_screen_recording_status()); }},
      {"check_screen_recording_permission", Main, [](Ctx&) -> Result<Json> { return answer(true); }},
      {"request_screen_recording_permission", Main, [](Ctx&) -> Result<Json> { return answer(true); }},
      {"list_displays", Main, [](Ctx& ctx) -> Result<Json> { return answer(capture::list_displays(ctx.app())); }},
      {"list_recordable_windows", Main, [](Ctx&) -> Result<Json> { return Json::array(); }},
      {"open_region_selector", Worker,
       [](Ctx& ctx) -> Result<Json> {
         OPT(index, usize, "displayIndex");
         return answer(capture::open_region_selector(ctx.app(), *index));
       }},
      {"close_region_selector", Main,
       [](Ctx& ctx) -> Result<Json> { return answer(capture::close_region_selector(ctx.app())); }},
      {"take_screenshot", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(mode, std::string, "mode");
         return answer(capture::take_screenshot(ctx.app(), std::move(*mode)));
       }},
      {"delete_local_file", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(path, std::string, "filePath");
         return answer(capture::delete_local_file(std::move(*path)));
       }},
      {"upload_file_to_presigned_url", Upload, nullptr, nullptr,
       [](Ctx& ctx) -> Result<Later> {
         ARG(path, std::string, "filePath");
         ARG(url, std::string, "uploadUrl");
         ARG(type, std::string, "contentType");
         if (auto ok = capture::check_upload(*path, *url, *type); !ok) return fail(ok.error());
         return Later([path = std::move(*path), url = std::move(*url), type = std::move(*type)]() mutable {
           return answer(capture::upload_file_to_presigned_url(std::move(path), std::move(url), std::move(type)));
         });
       }},

      // ---- meeting detection ------------------------------------------------------
      {"start_meeting_detection", Main,
       [](Ctx& ctx) -> Result<Json> { return answer(meeting::start_meeting_detection(ctx.app())); }},
      {"stop_meeting_detection", Main,
       [](Ctx&) -> Result<Json> {
         meeting::stop_meeting_detection();
         return null_answer();
       }},
      {"get_meeting_detection_status", Main,
       [](Ctx&) -> Result<Json> { return answer(meeting::get_meeting_detection_status()); }},
      {"test_meeting_detection_once", Main,
       [](Ctx&) -> Result<Json> { return answer(meeting::test_meeting_detection_once()); }},

      // ---- agent actions ------------------------------------------------------------
      {"agent_run_command", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(command, std::string, "command");
         ARG(args, std::vector<std::string>, "args");
         return answer(agent::agent_run_command(std::move(*command), std::move(*args)));
       }},
      {"agent_search_files", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(query, std::string, "query");
         OPT(max, usize, "maxResults");
         return answer(agent::agent_search_files(std::move(*query), *max));
       }},
      {"agent_capture_screen", Main, [](Ctx&) -> Result<Json> { return answer(agent::agent_capture_screen()); }},
      {"agent_click", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(x, double, "x");
         ARG(y, double, "y");
         OPT(button, std::string, "button");
         OPT(dbl, bool, "double");
         OPT(keys, std::vector<std::string>, "keys");
         return answer(agent::agent_click(*x, *y, std::move(*button), *dbl, std::move(*keys)));
       }},
      {"agent_mouse_move", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(x, double, "x");
         ARG(y, double, "y");
         return answer(agent::agent_mouse_move(*x, *y));
       }},
      {"agent_key_press", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(keys, std::vector<std::string>, "keys");
         return answer(agent::agent_key_press(std::move(*keys)));
       }},
      {"agent_type_text", Main,
       [](Ctx& ctx) -> Result<Json> {
         ARG(text, std::string, "text");
         return answer(agent::agent_type_text(std::move(*text)));
       }},
  };
  return commands;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
  const auto& t = table();
  auto it = std::find_if(t.begin(), t.end(), [&](const CommandSpec& c) { return c.name == name; });
  return it == t.end() ? nullptr : &*it;
}

}  // namespace app
