// The microphone recorder. Each recording runs on a detached recorder thread
// that owns the input stream and the file; the stream's callback thread
// converts and writes the blocks. Start claims the state at once and answers
// once the stream runs (or with the reason it cannot); stop answers once the
// file is finished; neither holds the state or a thread meanwhile. A pause
// answers once the file's header names everything before it.
#include "capture/mic_recorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "capture/commands.h"
#include "capture/recording_starts.h"
#include "common/audio_input.h"
#include "common/guarded.h"
#include "common/paths.h"
#include "common/wav_writer.h"

namespace capture {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace mic {

namespace {

// Opening the device through PipeWire takes tens of milliseconds; a device
// that has not started after this is reported as failed.
constexpr auto kStartTimeout = std::chrono::seconds(5);
// Closing the stream and finishing the file takes well under this.
constexpr auto kStopTimeout = std::chrono::seconds(5);
// A running stream delivers a block every 10 ms or so; none for this long
// means the device has gone (or its source was taken away).
constexpr auto kStallLimit = std::chrono::seconds(2);
constexpr auto kStallCheck = std::chrono::milliseconds(500);

// One recording, shared by the commands and its recorder thread.
struct Session {
  std::mutex m;
  std::condition_variable cv;  // for the end of the process
  AsyncWaits waits;            // for the start's and the stop's answers
  bool stop = false;           // end the recording
  bool abandoned = false;      // start gave up on it: remove the file
  bool running = false;        // the stream runs
  bool done = false;           // the thread has ended; the file is final
  std::optional<std::string> error;
  std::optional<std::string> start_error;  // why the start gave up
  std::optional<double> limit_reached_at;  // seconds into the recording
  std::string shown_path;                  // the file's path as answered
  std::atomic<double> duration{0};         // of what the file holds, so far

  // With m held, after a change of the flags above.
  void changed() {
    cv.notify_all();
    waits.changed();
  }

  // The file while the stream runs. Each block is written under file_m,
  // from its check of the pause flag to its last sample, so a pause that
  // takes file_m after setting the flag finds every block before it written.
  std::mutex file_m;
  wav::Writer* writer = nullptr;
};

struct AudioState {
  bool is_recording = false;
  bool is_paused = false;
  std::optional<fs::path> file_path;
  double duration_seconds = 0;
  float audio_level = 0;
  std::shared_ptr<Session> session;  // the current recording's
};

// Never destroyed: a detached recorder thread may still use it at exit.
Guarded<AudioState>& recording_state() {
  static auto* state = new Guarded<AudioState>();
  return *state;
}

std::atomic<uint64_t> wav_limit{0};

// Every recording whose thread may still be running, whatever the state's
// lock says, so the end of the process can finish them all.
struct LiveSessions {
  std::mutex m;
  std::vector<std::weak_ptr<Session>> sessions;
};
LiveSessions& live_sessions() {
  static auto* live = new LiveSessions();
  return *live;
}

void add_live(const std::shared_ptr<Session>& session) {
  auto& live = live_sessions();
  std::lock_guard l(live.m);
  std::erase_if(live.sessions, [](const auto& w) { return w.expired(); });
  live.sessions.push_back(session);
}

std::vector<std::shared_ptr<Session>> running_sessions() {
  auto& live = live_sessions();
  std::lock_guard l(live.m);
  std::vector<std::shared_ptr<Session>> out;
  for (const auto& w : live.sessions)
    if (auto s = w.lock()) {
      std::lock_guard sl(s->m);
      if (!s->done) out.push_back(std::move(s));
    }
  return out;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

RecordingStatus snapshot(const AudioState& s) {
  RecordingStatus r;
  r.is_recording = s.is_recording;
  r.is_paused = s.is_paused;
  r.duration_seconds = s.duration_seconds;
  if (s.file_path) r.file_path = paths::display(*s.file_path);
  r.audio_level = s.audio_level;
  return r;
}

// What the stream's callback thread does with each block.
class BlockSink {
 public:
  BlockSink(std::shared_ptr<Session> session, wav::Writer& writer, audio_input::SampleFormat format,
            Clock::time_point started)
      : session_(std::move(session)), writer_(writer), format_(format), started_(started) {}

  // When the stream last delivered a block (paused or not).
  Clock::time_point last_block() const { return Clock::time_point(Clock::duration(last_block_.load())); }

  void operator()(const void* data, size_t frames) {
    last_block_.store(Clock::now().time_since_epoch().count());
    const size_t channels = writer_.spec().channels;
    const size_t n = frames * channels;
    std::lock_guard file_lock(session_->file_m);
    {
      auto lock = recording_state().lock();
      if (!lock) {
        std::fprintf(stderr, "Recording mutex poisoned\n");
        request_stop();  // nobody can stop us through the commands any more
        return;
      }
      if ((*lock)->session != session_ || !(*lock)->is_recording || (*lock)->is_paused) return;
    }

    float r = 0;
    if (format_ == audio_input::SampleFormat::F32) {
      const auto* in = static_cast<const float*>(data);
      r = block_rms(in, n);
      samples_.resize(n);
      for (size_t i = 0; i < n; ++i) samples_[i] = to_i16(in[i]);
      write(samples_.data(), frames);
    } else {
      const auto* in = static_cast<const int16_t*>(data);
      r = block_rms(in, n);
      write(in, frames);
    }

    double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    session_->duration.store(elapsed);
    if (auto lock = recording_state().lock(); lock && (*lock)->session == session_) {
      (*lock)->duration_seconds = elapsed;
      (*lock)->audio_level = smooth_level((*lock)->audio_level, r);
    }
  }

 private:
  void write(const int16_t* samples, size_t frames) {
    if (frames == 0 || writer_.full()) return;
    writer_.write_frames(samples, frames);
    if (writer_.full()) {
      std::lock_guard l(session_->m);
      session_->limit_reached_at = std::chrono::duration<double>(Clock::now() - started_).count();
    }
  }
  void request_stop() {
    std::lock_guard l(session_->m);
    session_->stop = true;
    session_->changed();
  }

  std::shared_ptr<Session> session_;
  wav::Writer& writer_;
  audio_input::SampleFormat format_;
  Clock::time_point started_;
  std::atomic<Clock::rep> last_block_{started_.time_since_epoch().count()};
  std::vector<int16_t> samples_;
};

// Waits for the stop. Meanwhile a stream that stops delivering is reported
// once (and again when it comes back), and the level drops to 0: the meter
// must not show the last sound of a device that is gone.
void wait_for_stop(const std::shared_ptr<Session>& session, const BlockSink& sink) {
  bool stalled = false;
  std::unique_lock l(session->m);
  while (!session->cv.wait_for(l, kStallCheck, [&] { return session->stop; })) {
    bool now_stalled = Clock::now() - sink.last_block() >= kStallLimit;
    if (now_stalled == stalled) continue;
    stalled = now_stalled;
    l.unlock();
    if (stalled) {
      std::fprintf(stderr, "Recording stream error: no audio from the input device for %lld seconds\n",
                   static_cast<long long>(kStallLimit.count()));
      if (auto lock = recording_state().lock(); lock && (*lock)->session == session) (*lock)->audio_level = 0;
    } else {
      std::fprintf(stderr, "Recording stream: the input device delivers audio again\n");
    }
    l.lock();
  }
}

Status record_audio_to_file(const fs::path& path, const std::shared_ptr<Session>& session) {
  auto stream = audio_input::Stream::open_default();
  if (!stream) return fail(stream.error());
  std::fprintf(stderr, "Recording from: %s\n", (*stream)->name().c_str());
  const auto& cfg = (*stream)->config();
  std::fprintf(stderr, "Config: %uHz, %u channels, %s\n", cfg.rate, cfg.channels, audio_input::format_name(cfg.format));
  if (cfg.format != audio_input::SampleFormat::F32 && cfg.format != audio_input::SampleFormat::I16)
    return fail("Unsupported sample format");

  auto writer = wav::Writer::create(path, {static_cast<uint16_t>(cfg.channels), cfg.rate}, wav_limit.load());
  if (!writer) return fail(writer.error());
  auto started = Clock::now();
  BlockSink sink(session, **writer, cfg.format, started);
  if (auto ok = (*stream)->start(std::ref(sink),
                                 [](const std::string& e) { std::fprintf(stderr, "Recording stream error: %s\n", e.c_str()); });
      !ok)
    return ok;
  std::fprintf(stderr, "Recording started...\n");

  {
    std::lock_guard l(session->file_m);
    session->writer = writer->get();
  }
  {
    std::lock_guard l(session->m);
    session->running = true;
    session->changed();
  }
  wait_for_stop(session, sink);
  (*stream)->stop();  // joins the callback thread: nothing writes after this
  {
    std::lock_guard l(session->file_m);
    session->writer = nullptr;
  }
  if (auto ok = wav::finish_recording(**writer, ""); !ok) return fail("Failed to finish WAV file: " + ok.error());
  std::fprintf(stderr, "Recording stopped. File saved to: %s\n", quoted(path.string()).c_str());
  return {};
}

void recorder_thread(fs::path path, std::shared_ptr<Session> session) {
  Status result = record_audio_to_file(path, session);
  if (!result) std::fprintf(stderr, "Recording error: %s\n", result.error().c_str());
  std::lock_guard l(session->m);
  // A recording that never ran leaves no file behind.
  if (!session->running || session->abandoned) {
    std::error_code ec;
    fs::remove(path, ec);
  }
  if (!result) session->error = result.error();
  session->done = true;
  session->changed();
}

}  // namespace

int16_t to_i16(float x) {
  if (std::isnan(x)) return 0;
  float v = std::clamp(x * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<int16_t>(v);
}

float block_rms(const float* samples, size_t n) {
  if (n == 0) return 0;
  float sum = 0;
  for (size_t i = 0; i < n; ++i) sum += samples[i] * samples[i];
  return std::sqrt(sum / static_cast<float>(n));
}

float block_rms(const int16_t* samples, size_t n) {
  if (n == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    double v = samples[i] / 32767.0;
    sum += v * v;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

float smooth_level(float previous, float rms) { return rms * 0.3f + 0.7f * previous; }

namespace {

// The rest of a start, once the device runs, the thread has ended or the
// time is up. When the recording does not run, the state is put back as it
// was (unless a new start has taken over) and the recording leaves no file;
// a stop that waits for this start answers the same error.
Result<std::string> settle_start(const std::shared_ptr<Session>& session, const std::optional<fs::path>& previous_path,
                                 double previous_duration) {
  std::string error;
  {
    std::lock_guard l(session->m);
    if (session->running) return session->shown_path;
    if (session->done) {
      error = session->error.value_or("The recording ended before it started");
    } else {
      // The thread cleans up after itself whenever the device answers.
      error = "The microphone did not start within 5 seconds";
      session->abandoned = true;
      session->stop = true;
    }
    session->start_error = error;
    session->changed();
  }
  if (auto lock = recording_state().lock(); lock && (*lock)->session == session) {
    auto& s = **lock;
    s.is_recording = false;
    s.is_paused = false;
    s.file_path = previous_path;
    s.duration_seconds = previous_duration;
    s.session.reset();
  }
  return fail(error);
}

}  // namespace

Result<PendingStart> begin_start() {
  auto lock = recording_state().lock();
  if (!lock) return fail(kPoisonedLock);
  auto& s = **lock;
  if (s.is_recording) return fail("Already recording");
  auto path = paths::new_timestamped_file("recording_", ".wav");
  if (!path) return fail(path.error());

  auto session = std::make_shared<Session>();
  session->shown_path = paths::display(*path);
  auto previous_path = std::exchange(s.file_path, *path);
  auto previous_duration = std::exchange(s.duration_seconds, 0.0);
  s.is_recording = true;
  note_recording_start();
  s.is_paused = false;
  s.session = session;
  add_live(session);
  try {
    std::thread(recorder_thread, *path, session).detach();
  } catch (const std::system_error& e) {
    s.is_recording = false;
    s.file_path = previous_path;
    s.duration_seconds = previous_duration;
    s.session.reset();
    std::error_code ec;
    fs::remove(*path, ec);
    return fail(e.what());
  }
  return PendingStart([session, previous_path, previous_duration](Then<std::string> then) {
    std::lock_guard l(session->m);
    session->waits.add([s = session.get()] { return s->running || s->done; }, kStartTimeout,
                       [session, previous_path, previous_duration, then = std::move(then)] {
                         then(settle_start(session, previous_path, previous_duration));
                       });
  });
}

Result<std::string> start() {
  auto pending = begin_start();
  if (!pending) return fail(pending.error());
  return wait_for_outcome<std::string>(*pending);
}

size_t stop_all() {
  auto sessions = running_sessions();
  for (const auto& s : sessions) {
    std::lock_guard l(s->m);
    s->stop = true;
    s->changed();
  }
  return sessions.size();
}

size_t wait_all(std::chrono::steady_clock::time_point deadline) {
  size_t unfinished = 0;
  for (const auto& s : running_sessions()) {
    std::unique_lock l(s->m);
    if (!s->cv.wait_until(l, deadline, [&] { return s->done; })) ++unfinished;
  }
  return unfinished;
}

namespace testing {
void set_wav_limit(uint64_t bytes) { wav_limit = bytes; }
void poison_state() { recording_state().poison_for_test(); }
}  // namespace testing

}  // namespace mic

Result<PendingStart> start_audio_recording(shell::Application&) { return mic::begin_start(); }

namespace {

// What a stop answers once its recording's thread has ended, or the start it
// waited for has given up (or the time is up).
Result<RecordingStatus> finish_stop(mic::Session& session) {
  std::lock_guard l(session.m);
  if (!session.done) {
    if (session.start_error) return fail(*session.start_error);
    return fail("The recording did not finish within 5 seconds");
  }
  if (session.error) return fail(*session.error);
  if (!session.running) return fail(session.start_error.value_or("The recording ended before it started"));
  if (session.limit_reached_at)
    std::fprintf(stderr, "Recording reached the WAV size limit after %.1f s; later audio was not recorded\n",
                 *session.limit_reached_at);
  RecordingStatus r;
  r.duration_seconds = session.duration.load();
  r.file_path = session.shown_path;
  return r;
}

}  // namespace

void stop_audio_recording(Then<RecordingStatus> then) {
  std::shared_ptr<mic::Session> session;
  {
    auto lock = mic::recording_state().lock();
    if (!lock) return then(fail(kPoisonedLock));
    if (!(*lock)->is_recording) return then(fail("Not recording"));
    (*lock)->is_recording = false;
    (*lock)->is_paused = false;
    session = (*lock)->session;
  }
  if (!session) return then(fail("Not recording"));
  // A stop while the device still opens (a hung audio server can hold that
  // for the start's whole time limit) waits for the start's outcome: a
  // stream that comes up ends at once and its file stays; a start that
  // gives up is this stop's answer too.
  std::lock_guard l(session->m);
  session->stop = true;
  session->changed();
  auto limit = session->running ? mic::kStopTimeout : mic::kStartTimeout + mic::kStopTimeout;
  session->waits.add([s = session.get()] { return s->done || (s->start_error && !s->running); }, limit,
                     [session, then = std::move(then)] { then(finish_stop(*session)); });
}

Result<RecordingStatus> stop_audio_recording() {
  return wait_for_outcome<RecordingStatus>([](Then<RecordingStatus> then) { stop_audio_recording(std::move(then)); });
}

Result<bool> toggle_pause_recording() {
  std::shared_ptr<mic::Session> session;
  {
    auto lock = mic::recording_state().lock();
    if (!lock) return fail(kPoisonedLock);
    if (!(*lock)->is_recording) return fail("Not recording");
    (*lock)->is_paused = !(*lock)->is_paused;
    if (!(*lock)->is_paused) return false;
    session = (*lock)->session;
  }
  // A pause may last until the process is killed: the file's header names
  // everything recorded up to here from now on. Blocks that saw the flag
  // unset are written by the time file_m is ours; later ones are discarded.
  if (session) {
    std::lock_guard l(session->file_m);
    if (session->writer) session->writer->checkpoint();
  }
  return true;
}

Result<RecordingStatus> get_recording_status() {
  auto lock = mic::recording_state().lock();
  if (!lock) return fail(kPoisonedLock);
  return mic::snapshot(**lock);
}

}  // namespace capture
