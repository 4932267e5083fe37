// One system-audio capture: a thread of its own running a PipeWire main loop
// with one input stream on the monitor of the default output. The format
// callback creates the WAV file once PipeWire has chosen rate and channels;
// the process callback, on PipeWire's realtime thread, converts and writes
// the samples and keeps the level counter.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "capture/async_wait.h"
#include "capture/system_audio.h"
#include "common/wav_writer.h"

namespace capture::system_audio {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- samples -------------------------------------------------------------------

int16_t to_i16(float s) {
  if (std::isnan(s)) return 0;
  float v = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

static float read_f32le(const uint8_t* p) {
  uint32_t bits;
  std::memcpy(&bits, p, 4);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
  return std::bit_cast<float>(bits);
}

void convert_frames(const uint8_t* bytes, size_t frames, uint32_t in_channels, uint16_t out_channels, int16_t* out,
                    double& sumsq, uint64_t& count) {
  const uint32_t kept = std::min<uint32_t>(in_channels, out_channels);
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t* frame = bytes + f * in_channels * 4;
    uint16_t i = 0;
    for (; i < kept; ++i) {
      float s = read_f32le(frame + i * 4);
      *out++ = to_i16(s);
      sumsq += static_cast<double>(s) * static_cast<double>(s);
      ++count;
    }
    for (; i < out_channels; ++i) *out++ = 0;
  }
}

ChunkFrames chunk_frames(uint32_t offset, uint32_t size, uint32_t maxsize, uint32_t channels) {
  ChunkFrames out;
  if (channels == 0) return out;
  out.offset = std::min(offset, maxsize);
  uint32_t bytes = std::min(size, maxsize - out.offset);
  out.frames = bytes / 4 / channels;
  return out;
}

uint64_t next_level(uint64_t previous, double sumsq, uint64_t count) {
  if (count == 0) return previous;
  double v = 1000.0 * std::sqrt(sumsq / static_cast<double>(count));
  uint64_t now = 0;
  if (v >= 18446744073709551616.0) now = std::numeric_limits<uint64_t>::max();
  else if (v > 0) now = static_cast<uint64_t>(v);  // NaN and negatives stay 0
  return (3 * now + 7 * previous) / 10;              // wraps like the counter always did
}

// ---- the capture ---------------------------------------------------------------

struct Capture::Control {
  fs::path path;  // the file, reserved empty before the thread starts
  Clock::time_point launched;
  std::mutex m;
  std::condition_variable cv;  // for the end of the process
  AsyncWaits waits;            // for the start's and the stop's answers
  bool running = false;        // the stream has reached the streaming state
  bool done = false;           // the thread has ended
  bool quit = false;           // stop was asked for
  bool abandoned = false;      // start gave up on it: leave no file
  std::optional<std::string> error;
  std::optional<std::string> start_error;  // why the start gave up

  // With m held, after a change of the flags above.
  void changed() {
    cv.notify_all();
    waits.changed();
  }
  // Published while the loop exists, so stop can wake it from any thread.
  pw_loop* loop = nullptr;
  spa_source* quit_event = nullptr;
  std::optional<double> limit_reached_at;
};

namespace {

std::atomic<uint64_t> wav_limit{0};
// Tests only: where the next capture writes its file instead of its own path.
std::mutex redirect_m;
std::optional<fs::path> redirect_next;

// Every capture whose thread may still be running (also one that a stop on
// another thread is finishing), so the end of the process can finish them.
struct LiveCaptures {
  std::mutex m;
  std::vector<std::weak_ptr<Capture::Control>> controls;
};
LiveCaptures& live_captures() {
  static auto* live = new LiveCaptures();
  return *live;
}

std::vector<std::shared_ptr<Capture::Control>> running_captures() {
  auto& live = live_captures();
  std::lock_guard l(live.m);
  std::erase_if(live.controls, [](const auto& w) { return w.expired(); });
  std::vector<std::shared_ptr<Capture::Control>> out;
  for (const auto& w : live.controls)
    if (auto c = w.lock()) {
      std::lock_guard cl(c->m);
      if (!c->done) out.push_back(std::move(c));
    }
  return out;
}

std::string pw_error_text(int err) { return err ? spa_strerror(-std::abs(err)) : "Creation failed"; }

// Everything the stream's callbacks see. Lives on the capture thread's stack
// for the whole loop.
struct UserData {
  fs::path path;
  std::shared_ptr<std::atomic<uint64_t>> level;
  std::shared_ptr<Capture::Control> control;
  uint64_t wav_limit = 0;
  pw_main_loop* main_loop = nullptr;
  pw_stream* stream = nullptr;
  Clock::time_point started = Clock::now();

  std::mutex writer_m;  // creation (format), writing (process), finishing
  std::unique_ptr<wav::Writer> writer;
  bool writer_made = false;
  bool limit_logged = false;
  std::atomic<bool> ready{false};
  std::atomic<uint32_t> channels{0};  // the negotiated stride of a frame
  bool streaming = false;             // under control->m
  bool lost = false;                  // under control->m: PipeWire went away
};

// The capture runs, for the start's answer, once the stream streams and the
// file exists: a stream whose file could not be made records nothing. Called
// with control->m held.
void mark_running_when_ready(UserData* d) {
  if (d->streaming && d->ready && !d->control->running) {
    d->control->running = true;
    d->control->changed();
  }
}

// The daemon went away or the stream failed while recording: there is no
// more sound to be had from this capture. The level says so at once and the
// loop ends, which finishes the file with everything recorded until now;
// the record stays recording until stop, which answers as usual.
void on_lost(UserData* d, const std::string& why) {
  {
    std::lock_guard l(d->control->m);
    if (!d->control->running || d->control->quit || d->lost) return;
    d->lost = true;
  }
  std::fprintf(stderr, "[SystemAudio Linux] the capture lost PipeWire (%s); the file keeps what was recorded until then\n",
               why.c_str());
  d->level->store(0);
  pw_main_loop_quit(d->main_loop);
}

void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* d = static_cast<UserData*>(data);
  std::string why = error ? error : "unknown";
  {
    std::lock_guard l(d->control->m);
    if (state == PW_STREAM_STATE_STREAMING) {
      d->streaming = true;
      mark_running_when_ready(d);
      return;
    }
    if (state == PW_STREAM_STATE_ERROR) std::fprintf(stderr, "[SystemAudio Linux] PipeWire stream error: %s\n", why.c_str());
    if (state == PW_STREAM_STATE_ERROR && !d->control->running) {
      // Failing to start is the start's answer.
      d->control->error = "PipeWire stream error: " + why;
      pw_main_loop_quit(d->main_loop);
      return;
    }
  }
  if (state == PW_STREAM_STATE_ERROR) on_lost(d, "stream error: " + why);
  else if (state == PW_STREAM_STATE_UNCONNECTED) on_lost(d, "the stream was disconnected");
}

// The connection itself: an error on the core object is the daemon gone.
void on_core_error(void* data, uint32_t id, int, int res, const char* message) {
  if (id != PW_ID_CORE) return;
  on_lost(static_cast<UserData*>(data), message && *message ? message : spa_strerror(res));
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
  auto* d = static_cast<UserData*>(data);
  if (id != SPA_PARAM_Format || !param) return;
  uint32_t media_type = 0, media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0) return;
  if (media_type != SPA_MEDIA_TYPE_audio || media_subtype != SPA_MEDIA_SUBTYPE_raw) return;
  spa_audio_info_raw info{};
  if (spa_format_audio_raw_parse(param, &info) < 0) return;
  d->channels.store(info.channels);
  std::fprintf(stderr, "[SystemAudio Linux] PipeWire negotiated format: %u Hz, %u channels\n", info.rate,
               static_cast<uint16_t>(info.channels));

  std::lock_guard l(d->writer_m);
  if (d->writer_made || info.channels == 0 || info.rate == 0) return;  // the first format fixes the file
  wav::Spec spec{static_cast<uint16_t>(std::min<uint32_t>(info.channels, 2)), info.rate};
  fs::path target = d->path;
  {
    std::lock_guard rl(redirect_m);
    if (redirect_next) target = *std::exchange(redirect_next, std::nullopt);
  }
  auto writer = wav::Writer::create(target, spec, d->wav_limit);
  std::lock_guard cl(d->control->m);
  if (!writer) {
    std::fprintf(stderr, "[SystemAudio Linux] Failed to create WAV file: %s\n", writer.error().c_str());
    // Nothing could be recorded: that is the start's answer.
    if (!d->control->running) {
      d->control->error = "Failed to create WAV file: " + writer.error();
      pw_main_loop_quit(d->main_loop);
    }
    return;
  }
  d->writer = std::move(*writer);
  d->writer_made = true;
  d->ready = true;
  mark_running_when_ready(d);
}

void on_process(void* data) {
  auto* d = static_cast<UserData*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(d->stream);
  if (!b) return;
  struct Requeue {
    pw_stream* s;
    pw_buffer* b;
    ~Requeue() { pw_stream_queue_buffer(s, b); }
  } requeue{d->stream, b};
  if (!d->ready) return;

  spa_buffer* buf = b->buffer;
  const uint32_t channels = d->channels.load();
  if (buf->n_datas == 0 || channels == 0 || !buf->datas[0].data || !buf->datas[0].chunk) return;
  const spa_data& sd = buf->datas[0];
  const auto [offset, frames] = chunk_frames(sd.chunk->offset, sd.chunk->size, sd.maxsize, channels);
  if (frames == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(sd.data) + offset;

  double sumsq = 0;
  uint64_t count = 0;
  {
    std::lock_guard l(d->writer_m);
    if (!d->writer || d->writer->full()) return;
    const uint16_t out_channels = d->writer->spec().channels;
    constexpr size_t kBatch = 1024;  // frames converted at a time, on the stack
    int16_t out[kBatch * 2];
    for (size_t f = 0; f < frames; f += kBatch) {
      size_t n = std::min(kBatch, frames - f);
      convert_frames(bytes + f * channels * 4, n, channels, out_channels, out, sumsq, count);
      d->writer->write_frames(out, n);
    }
    if (d->writer->full() && !d->limit_logged) {
      d->limit_logged = true;
      double at = std::chrono::duration<double>(Clock::now() - d->started).count();
      std::lock_guard cl(d->control->m);
      d->control->limit_reached_at = at;
    }
  }
  if (count > 0) d->level->store(next_level(d->level->load(), sumsq, count));
}

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = on_core_error;
  return e;
}();

void on_quit(void* data, uint64_t) { pw_main_loop_quit(static_cast<pw_main_loop*>(data)); }

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = on_state_changed;
  e.param_changed = on_param_changed;
  e.process = on_process;
  return e;
}();

struct LoopDeleter {
  void operator()(pw_main_loop* l) const { pw_main_loop_destroy(l); }
};
struct ContextDeleter {
  void operator()(pw_context* c) const { pw_context_destroy(c); }
};
struct CoreDeleter {
  void operator()(pw_core* c) const { pw_core_disconnect(c); }
};
struct StreamDeleter {
  void operator()(pw_stream* s) const { pw_stream_destroy(s); }
};

// The capture thread's whole life: connect, run the loop until told to
// stop, finish the file, tear down (in reverse order of creation).
Status run_pipewire_loop(UserData& data) {
  static std::once_flag init;
  std::call_once(init, [] { pw_init(nullptr, nullptr); });

  std::unique_ptr<pw_main_loop, LoopDeleter> main_loop(pw_main_loop_new(nullptr));
  if (!main_loop) return fail("Failed to create PipeWire main loop: " + pw_error_text(errno));
  pw_loop* loop = pw_main_loop_get_loop(main_loop.get());
  std::unique_ptr<pw_context, ContextDeleter> context(pw_context_new(loop, nullptr, 0));
  if (!context) return fail("Failed to create PipeWire context: " + pw_error_text(errno));
  std::unique_ptr<pw_core, CoreDeleter> core(pw_context_connect(context.get(), nullptr, 0));
  if (!core)
    return fail("Failed to connect to PipeWire daemon: " + pw_error_text(errno) +
                ". Is PipeWire running? Most modern distros enable it by default.");

  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Music", PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr);
  std::unique_ptr<pw_stream, StreamDeleter> stream(pw_stream_new(core.get(), "tally-fern-system-audio", props));
  if (!stream) return fail("Failed to create PipeWire stream: " + pw_error_text(errno));
  data.main_loop = main_loop.get();
  data.stream = stream.get();

  spa_hook core_listener{};
  pw_core_add_listener(core.get(), &core_listener, &kCoreEvents, &data);
  struct CoreHookGuard {
    spa_hook* h;
    ~CoreHookGuard() { spa_hook_remove(h); }
  } core_hook_guard{&core_listener};

  spa_hook listener{};
  pw_stream_add_listener(stream.get(), &listener, &kStreamEvents, &data);
  struct HookGuard {
    spa_hook* h;
    ~HookGuard() { spa_hook_remove(h); }
  } hook_guard{&listener};

  uint8_t pod_buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_buffer, sizeof pod_buffer);
  spa_audio_info_raw offer{};
  offer.format = SPA_AUDIO_FORMAT_F32_LE;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &offer)};
  if (!params[0]) return fail("Failed to build PipeWire format pod");

  auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                            PW_STREAM_FLAG_RT_PROCESS);
  if (int rc = pw_stream_connect(stream.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1); rc < 0)
    return fail("Failed to connect PipeWire stream: " + pw_error_text(rc));

  spa_source* quit_event = pw_loop_add_event(loop, on_quit, main_loop.get());
  if (!quit_event) return fail("Failed to create PipeWire event: " + pw_error_text(errno));
  {
    std::lock_guard l(data.control->m);
    data.control->loop = loop;
    data.control->quit_event = quit_event;
    if (data.control->quit) pw_loop_signal_event(loop, quit_event);
  }

  pw_main_loop_run(main_loop.get());

  {
    std::lock_guard l(data.control->m);
    data.control->loop = nullptr;
    data.control->quit_event = nullptr;
  }
  pw_loop_destroy_source(loop, quit_event);

  Status result;
  {
    std::lock_guard l(data.writer_m);
    data.ready = false;
    if (data.writer) {
      if (auto ok = wav::finish_recording(*data.writer, "[SystemAudio Linux] "); !ok)
        result = fail("Failed to finalize WAV file: " + ok.error());
      data.writer.reset();
    }
  }
  return result;
}

void capture_thread(fs::path path, std::shared_ptr<std::atomic<uint64_t>> level,
                    std::shared_ptr<Capture::Control> control, uint64_t limit) {
  Status result;
  bool made_file = false;
  {
    UserData data;
    data.path = path;
    data.level = std::move(level);
    data.control = control;
    data.wav_limit = limit;
    try {
      result = run_pipewire_loop(data);
    } catch (const std::exception& e) {
      result = fail(std::string("capture thread failed: ") + e.what());
    }
    made_file = data.writer_made;
  }
  std::lock_guard l(control->m);
  // The path was reserved empty; a capture that never got a format leaves
  // no file, and one that failed to start leaves none either.
  if (!made_file || control->abandoned) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  if (!result && !control->error) control->error = result.error();
  control->done = true;
  control->changed();
}

}  // namespace

Capture::Capture(std::shared_ptr<Control> control) : control_(std::move(control)) {}

Capture::~Capture() = default;

Result<std::shared_ptr<Capture>> Capture::launch(const fs::path& path, std::shared_ptr<std::atomic<uint64_t>> level,
                                                 uint64_t limit) {
  auto control = std::make_shared<Control>();
  control->path = path;
  // Taken before the thread starts, so no sample can precede it.
  control->launched = Clock::now();
  {
    auto& live = live_captures();
    std::lock_guard l(live.m);
    live.controls.push_back(control);
  }
  if (limit == 0) limit = wav_limit.load();
  try {
    std::thread(capture_thread, path, std::move(level), control, limit).detach();
  } catch (const std::system_error& e) {
    std::error_code ec;
    fs::remove(path, ec);
    return fail(e.what());
  }
  return std::make_shared<Capture>(control);
}

Clock::time_point Capture::launched() const { return control_->launched; }

namespace {
std::string whole_seconds(std::chrono::milliseconds t) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t).count());
}
}  // namespace

void Capture::when_running(std::chrono::milliseconds timeout, Then<void> then) const {
  std::lock_guard l(control_->m);
  auto* c = control_.get();
  control_->waits.add([c] { return c->running || c->done || c->start_error; }, timeout,
                      [control = control_, timeout, then = std::move(then)] {
                        Status outcome;
                        {
                          std::lock_guard l(control->m);
                          if (control->running) outcome = {};
                          else if (control->start_error) outcome = fail(*control->start_error);
                          else if (control->done)
                            outcome = fail(control->error.value_or("The PipeWire capture ended before it started"));
                          else
                            outcome = fail("The PipeWire capture did not start within " + whole_seconds(timeout) +
                                           " seconds");
                        }
                        then(std::move(outcome));
                      });
}

void Capture::give_up(const std::string& why) {
  std::lock_guard l(control_->m);
  if (!control_->start_error) control_->start_error = why;
  // Whoever ends last removes the file: the thread when it is still
  // running, we when it has already ended.
  control_->abandoned = true;
  if (control_->done) {
    std::error_code ec;
    fs::remove(control_->path, ec);
  }
  control_->quit = true;
  if (control_->quit_event) pw_loop_signal_event(control_->loop, control_->quit_event);
  control_->changed();
}

void Capture::stop(std::chrono::milliseconds timeout, Then<void> then) {
  std::lock_guard l(control_->m);
  control_->quit = true;
  if (control_->quit_event) pw_loop_signal_event(control_->loop, control_->quit_event);
  auto* c = control_.get();
  control_->waits.add([c] { return c->done; }, timeout, [control = control_, timeout, then = std::move(then)] {
    Status outcome;
    {
      std::lock_guard l(control->m);
      if (!control->done)
        outcome = fail("The system-audio capture did not finish within " + whole_seconds(timeout) + " seconds");
      else if (control->error) outcome = fail(*control->error);
    }
    then(std::move(outcome));
  });
}

size_t Capture::stop_all() {
  auto captures = running_captures();
  for (const auto& c : captures) {
    std::lock_guard l(c->m);
    c->quit = true;
    if (c->quit_event) pw_loop_signal_event(c->loop, c->quit_event);
  }
  return captures.size();
}

size_t Capture::wait_all(Clock::time_point deadline) {
  size_t unfinished = 0;
  for (const auto& c : running_captures()) {
    std::unique_lock l(c->m);
    if (!c->cv.wait_until(l, deadline, [&] { return c->done; })) ++unfinished;
  }
  return unfinished;
}

std::optional<double> Capture::limit_reached_at() const {
  std::lock_guard l(control_->m);
  return control_->limit_reached_at;
}

namespace testing {
void set_wav_limit(uint64_t bytes) { wav_limit = bytes; }
void redirect_next_file(const fs::path& path) {
  std::lock_guard l(redirect_m);
  redirect_next = path;
}
}  // namespace testing

}  // namespace capture::system_audio
