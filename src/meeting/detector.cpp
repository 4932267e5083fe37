#include "meeting/detector.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "meeting/window_scan.h"

namespace meeting {

std::string meeting_key(const DetectedMeeting& m) { return m.platform + ":" + m.title; }

MeetingTracker::Step MeetingTracker::observe(const DetectionScan& scan) {
  Step step;
  if (scan.matched) {
    quiet_polls_ = 0;
    std::string key = meeting_key(*scan.matched);
    if (key != current_key_) {
      step.line = "[meeting-detector] detected platform=" + scan.matched->platform +
                  " has_url=" + (scan.matched->meeting_url ? "true" : "false") + "\n";
      step.detected = scan.matched;
      current_key_ = std::move(key);
    }
    missed_once_ = false;
    return step;
  }
  if (!current_key_) {
    if (quiet_polls_ < kQuietPollLines) {
      ++quiet_polls_;
      step.line = "[meeting-detector] no meeting found (diagnostic poll " + std::to_string(quiet_polls_) + ")\n";
    }
  } else if (!missed_once_) {
    // One poll without the window may be a redraw or a tab switch.
    missed_once_ = true;
  } else {
    current_key_.reset();
    missed_once_ = false;
    step.ended = true;
  }
  return step;
}

struct Detector::Core {
  DetectorHooks hooks;
  std::atomic<bool> running{false};
  // Every start opens a new generation; a loop of an older one leaves at its
  // next check, so a quick stop-then-start never leaves two loops polling.
  std::atomic<uint64_t> generation{0};
  std::atomic<int> live{0};
  std::mutex pause_mutex;
  std::condition_variable pause_cv;

  bool current(uint64_t gen) const {
    return running.load(std::memory_order_relaxed) && generation.load() == gen;
  }

  void wake_pauses() {
    { std::lock_guard lock(pause_mutex); }
    pause_cv.notify_all();
  }

  void log(const std::string& line) {
    if (hooks.log) {
      hooks.log(line);
    } else {
      std::fputs(line.c_str(), stderr);
    }
  }

  void pause(uint64_t gen) {
    auto cancelled = [this, gen] { return !current(gen); };
    if (hooks.pause) {
      hooks.pause(cancelled);
      return;
    }
    std::unique_lock lock(pause_mutex);
    pause_cv.wait_for(lock, kPollPause, cancelled);
  }

  static void run_loop(const std::shared_ptr<Core>& core, uint64_t gen, const EventSink& emit) {
    core->log("[meeting-detector] polling started\n");
    MeetingTracker tracker;
    // One scanner, and so one X connection, for the loop's life.
    std::function<DetectionScan()> scan_once = core->hooks.scan;
    if (!scan_once && core->hooks.loop_scan) scan_once = core->hooks.loop_scan();
    if (!scan_once) scan_once = [scanner = std::make_shared<WindowScanner>()] { return scanner->scan(); };
    while (core->current(gen)) {
      DetectionScan scan = scan_once();
      // A newer start took over while we scanned: its loop reports now, and
      // an "ended" from us could land after its "detected".
      if (core->generation.load() != gen) break;
      emit("meeting-detector-tick", to_json(scan));
      MeetingTracker::Step step = tracker.observe(scan);
      if (step.line) core->log(*step.line);
      if (step.detected) emit("meeting-detected", to_json(*step.detected));
      if (step.ended) emit("meeting-ended", Json());
      core->pause(gen);
    }
  }
};

Detector::Detector(DetectorHooks hooks) : core_(std::make_shared<Core>()) { core_->hooks = std::move(hooks); }

Detector::~Detector() { stop(); }

Status Detector::start(EventSink sink) {
  if (core_->running.load(std::memory_order_relaxed)) return {};
  uint64_t gen = core_->generation.fetch_add(1) + 1;
  core_->running.store(true, std::memory_order_relaxed);
  core_->wake_pauses();  // an older loop that is pausing leaves now

  core_->live.fetch_add(1);
  auto loop = [core = core_, gen, sink = std::move(sink)] {
    try {
      Core::run_loop(core, gen, sink);
    } catch (const std::exception& e) {
      // Detection is off once its loop is gone, so a later start can begin anew.
      if (core->current(gen)) core->running.store(false, std::memory_order_relaxed);
      core->log(std::string("[meeting-detector] loop failed: ") + e.what() + "\n");
    }
    core->live.fetch_sub(1);
  };
  try {
    if (core_->hooks.spawn) {
      core_->hooks.spawn(std::move(loop));
    } else {
      std::thread(std::move(loop)).detach();
    }
  } catch (const std::system_error& e) {
    core_->live.fetch_sub(1);
    core_->running.store(false, std::memory_order_relaxed);
    return fail(std::string("could not start the meeting detector: ") + e.what());
  }
  return {};
}

void Detector::stop() {
  core_->running.store(false, std::memory_order_relaxed);
  core_->wake_pauses();
}

bool Detector::running() const { return core_->running.load(std::memory_order_relaxed); }

int Detector::live_loops() const { return core_->live.load(); }

}  // namespace meeting
